#include "app/constants.h"
#include "support/test_environment.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSet>

// The real program at its first start, on a real X server (Xvfb), driven from outside with
// xdotool the way a user would: cancelling the PIN it asks to create ends it cleanly, and its
// main window never appears.
class StartupLockProgramTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cancel_at_first_start_exits_without_window();

private:
    QString xdotool(const QStringList& arguments);
    QStringList visible_window_names(qint64 pid);

    QProcess xvfb;
    QString display;
};

void StartupLockProgramTest::initTestCase()
{
    // Xvfb picks a free display itself and reports its number on standard output.
    xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    QVERIFY2(xvfb.waitForStarted(10000), "Xvfb is needed for this test (scripts/install-deps.sh)");
    const QDeadlineTimer deadline(30000);
    while (!xvfb.canReadLine() && !deadline.hasExpired())
        xvfb.waitForReadyRead(500);
    const QByteArray number = xvfb.readLine().trimmed();
    QVERIFY2(!number.isEmpty(), "Xvfb did not report its display");
    display = ":" + QString::fromLatin1(number);
}

void StartupLockProgramTest::cleanupTestCase()
{
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

QString StartupLockProgramTest::xdotool(const QStringList& arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    tool.setProcessEnvironment(environment);
    tool.start("xdotool", arguments);
    if (!tool.waitForFinished(10000))
        return QString();
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QStringList StartupLockProgramTest::visible_window_names(qint64 pid)
{
    QStringList names;
    const QStringList windows = xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)})
                                    .split('\n', Qt::SkipEmptyParts);
    for (const QString& window : windows)
        names << xdotool({"getwindowname", window}).trimmed() + "#" + window;
    return names;
}

void StartupLockProgramTest::cancel_at_first_start_exits_without_window()
{
    test_environment().clear_data();
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(environment);
    program.start(KESTRUNE_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted(10000));

    // Every window seen while the program runs; a cancel is sent to the prompt once it is up.
    QSet<QString> seen;
    int cancels = 0;
    QDeadlineTimer next_cancel(0);
    const QDeadlineTimer deadline(120000);
    while (program.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        for (const QString& entry : visible_window_names(program.processId())) {
            const QString name = entry.section('#', 0, 0);
            const QString window = entry.section('#', 1);
            seen << name;
            if (name == "Create app lock PIN" && next_cancel.hasExpired() && cancels < 10) {
                xdotool({"windowfocus", "--sync", window});
                xdotool({"key", "--clearmodifiers", "Escape"});
                ++cancels;
                next_cancel.setRemainingTime(2000);
            }
        }
        program.waitForFinished(100);
    }
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(5000);
        QFAIL(qPrintable("The program did not end; windows seen: " + QStringList(seen.values()).join(", ")));
    }

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(seen, QSet<QString>({"Create app lock PIN"}));
    QVERIFY(cancels >= 1);
    QVERIFY(!QDir(constants().DATA_DIR).exists());
}

KESTRUNE_GUILESS_TEST_MAIN(StartupLockProgramTest)
#include "test_startup_lock.moc"
