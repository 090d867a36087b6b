#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A private X server for tests that start the real program: Xvfb on a display it picks itself,
// with the openbox window manager when asked for. Both end with the object.
class XDisplay {
public:
    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // Empty on success, else what went wrong.
    QString start(bool window_manager);
    QString name() const { return name_; }

    // The test's own environment with this display, for a program and for the X tools.
    QProcessEnvironment environment() const;
    // The output of one xdotool run on this display.
    QString xdotool(const QStringList& arguments) const;
    // The visible top-level windows of a process, each as "title#window".
    QStringList visible_windows(qint64 pid) const;
    // Asks every visible window of the process to close, as a window manager's close button does.
    void close_windows(qint64 pid) const;

private:
    QProcess xvfb_;
    QProcess window_manager_;
    QString name_;
};
