#include "common/constants.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/x_display.h"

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
    void cancel_at_first_start_exits_without_window();

private:
    XDisplay display;
};

void StartupLockProgramTest::initTestCase()
{
    const QString failure = display.start(false);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void StartupLockProgramTest::cancel_at_first_start_exits_without_window()
{
    test_environment().clear_data();
    QProcess program;
    program.setProcessEnvironment(display.environment());
    program.start(KESTRUNE_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted(10000));

    // Every window seen while the program runs; a cancel is sent to the prompt once it is up.
    QSet<QString> seen;
    int cancels = 0;
    QDeadlineTimer next_cancel(0);
    const QDeadlineTimer deadline(120000);
    while (program.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        for (const QString& entry : display.visible_windows(program.processId())) {
            const QString name = entry.section('#', 0, 0);
            const QString window = entry.section('#', 1);
            seen << name;
            if (name == "Create app lock PIN" && next_cancel.hasExpired() && cancels < 10) {
                display.xdotool({"windowfocus", "--sync", window});
                display.xdotool({"key", "--clearmodifiers", "Escape"});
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
