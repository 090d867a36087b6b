/*
 * Runs Xvfb, and openbox on request, as child processes that give tests an X display of their own.
 * start learns the display name from Xvfb, and environment() hands it to every child that xdotool,
 * visible_windows and close_windows start. The destructor stops openbox before Xvfb, waiting up to
 * 5 s for each before killing it.
 */
#include "support/x_display.h"
#include "support/test_paths.h"

#include <QDeadlineTimer>
#include <QDir>

XDisplay::~XDisplay()
{
    for (QProcess* process : {&window_manager_, &xvfb_}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QString XDisplay::start(bool window_manager)
{
    // Xvfb picks a free display itself and reports its number on standard output. Without
    // -noreset it starts over whenever its last client leaves, and drops a program that connects
    // in that moment (a short-lived xdotool was often that last client).
    xvfb_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"});
    if (!xvfb_.waitForStarted(10000))
        return "Xvfb is needed for this test (scripts/install-deps.sh)";
    // One 30 s deadline covers both the display number and the openbox wait.
    const QDeadlineTimer deadline(30000);
    while (!xvfb_.canReadLine() && !deadline.hasExpired())
        xvfb_.waitForReadyRead(500);
    // A reported "99" becomes the name ":99".
    const QByteArray number = xvfb_.readLine().trimmed();
    if (number.isEmpty())
        return "Xvfb did not report its display";
    name_ = ":" + QString::fromLatin1(number);
    // An empty string means success throughout.
    if (!window_manager)
        return QString();
    window_manager_.setProcessEnvironment(environment());
    window_manager_.start("openbox", {"--sm-disable"});
    if (!window_manager_.waitForStarted(10000))
        return "openbox is needed for this test (scripts/install-deps.sh)";
    // The manager has taken over once it names itself on the root window.
    while (xdotool({"search", "--class", "openbox"}).isEmpty()
           && !deadline.hasExpired() && window_manager_.state() == QProcess::Running)
        window_manager_.waitForFinished(100);
    return window_manager_.state() == QProcess::Running ? QString() : "openbox did not start";
}

QProcessEnvironment XDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", name_);
    // Makes Qt programs started in this environment use the X display.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    return environment;
}

QString XDisplay::xdotool(const QStringList& arguments) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start("xdotool", arguments);
    // Empty output when xdotool has not finished within 10 s.
    if (!tool.waitForFinished(10000))
        return QString();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QStringList XDisplay::visible_windows(qint64 pid) const
{
    QStringList names;
    const QStringList windows = xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)})
                                    .split('\n', Qt::SkipEmptyParts);
    for (const QString& window : windows)
        names << xdotool({"getwindowname", window}).trimmed() + "#" + window;
    return names;
}

void XDisplay::close_windows(qint64 pid) const
{
    QProcess script;
    script.setProcessEnvironment(environment());
    script.start("python3", {QDir(KESTRUNE_SOURCE_DIR).filePath("scripts/close_windows.py"),
                             QString::number(pid)});
    // Waits up to 20 s; the script's outcome is not checked.
    script.waitForFinished(20000);
}
