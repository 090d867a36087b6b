#include "common/constants.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/x_display.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

// The real program closed while its health sweep waits for a name that never resolves: the
// resolver runs in the program itself, put in front of the C library's through LD_PRELOAD.
class ExitWhileResolvingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void exit_does_not_wait_for_name_resolution();

private:
    XDisplay display_;
};

void ExitWhileResolvingTest::initTestCase()
{
    const QString failure = display_.start(false);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void ExitWhileResolvingTest::exit_does_not_wait_for_name_resolution()
{
    test_environment().clear_data();
    QDir().mkpath(constants().DATA_DIR);
    QFile marker(constants().LOCK_DISABLED_FILE);
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QFile profiles(constants().CONNECTIONS_FILE);
    QVERIFY(profiles.open(QIODevice::WriteOnly));
    profiles.write(R"([{"name": "never answers", "host": "exit.stalled.invalid", "port": 22}])");
    profiles.close();

    const QString log = test_environment().root() + "/stalled-lookups.log";
    QFile::remove(log);
    QProcessEnvironment environment = display_.environment();
    environment.insert("LD_PRELOAD", KESTRUNE_STALLED_LOOKUP);
    environment.insert("STALLED_LOOKUP_LOG", log);
    // A sanitizer runtime wants to come first; the resolver in front of it changes nothing it checks.
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(KESTRUNE_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted(10000));

    QString window;
    const QDeadlineTimer deadline(60000);
    while (window.isEmpty() && !deadline.hasExpired() && program.state() == QProcess::Running) {
        const QStringList windows = display_.visible_windows(program.processId());
        if (!windows.isEmpty())
            window = windows.front();
        program.waitForFinished(100);
    }
    QVERIFY2(!window.isEmpty(), "the program shows no window");
    // Closed while the sweep's port test waits on the name (its ping may ask too, in a child).
    const QByteArray stalled = QByteArray::number(program.processId()) + " exit.stalled.invalid\n";
    while (!deadline.hasExpired() && program.state() == QProcess::Running) {
        QFile lines(log);
        if (lines.open(QIODevice::ReadOnly) && lines.readAll().contains(stalled))
            break;
        program.waitForFinished(100);
    }
    QVERIFY2(program.state() == QProcess::Running, "the program ended by itself");
    QVERIFY2(!deadline.hasExpired(), "the sweep never asked for the name");

    QElapsedTimer closing;
    closing.start();
    display_.close_windows(program.processId());
    // Far longer than the bounded wait at exit; a program that waits on the name never ends.
    const bool ended = program.waitForFinished(30000);
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    QVERIFY2(ended, "the program did not end while a name lookup hung");
    qInfo("The program ended %lld ms after its window was asked to close.", closing.elapsed());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

KESTRUNE_GUILESS_TEST_MAIN(ExitWhileResolvingTest)
#include "test_exit_while_resolving.moc"
