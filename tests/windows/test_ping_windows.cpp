// The arguments the Windows ping runner gives ping.exe. ping.exe reads any argument that starts
// with "-" or "/" as an option and knows no "--", so a host written that way (a hand-edited or
// restored profile) must fail as a ping instead of reaching it.
#include "platform/windows/ping_windows.h"
#include "support/test_environment.h"

#include <atomic>

// Each test row names a host and the argument list ping.exe must get; an empty expected list means
// ping_arguments must give no value at all, so no list is ever built for that host.
class PingWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void arguments_data();
    void arguments();
    void option_like_host_fails_without_running_ping();
    void echo_reply_reads_as_ping_exe_data();
    void echo_reply_reads_as_ping_exe();
};

// Accepted hosts always follow the same four options, such as "-n 1 -w 1200 web-01"; "web-01"
// shows that a hyphen after the first character passes, while "-l 65500" shows that an option
// carrying its value in the same string is still refused by its first character.
void PingWindowsTest::arguments_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("expected");  // empty: refused
    const QStringList refused;
    QTest::newRow("name") << "db1.example.org" << QStringList{"-n", "1", "-w", "1200", "db1.example.org"};
    QTest::newRow("address") << "10.0.0.7" << QStringList{"-n", "1", "-w", "1200", "10.0.0.7"};
    QTest::newRow("IPv6") << "::1" << QStringList{"-n", "1", "-w", "1200", "::1"};
    QTest::newRow("hyphen inside") << "web-01" << QStringList{"-n", "1", "-w", "1200", "web-01"};
    QTest::newRow("endless ping") << "-t" << refused;
    QTest::newRow("option with value") << "-l 65500" << refused;
    QTest::newRow("long dash") << "--help" << refused;
    QTest::newRow("slash option") << "/t" << refused;
    QTest::newRow("slash help") << "/?" << refused;
}

// Presence is compared before content, so a refused host that yields a list fails on that line and
// the lists are compared only when one was made.
void PingWindowsTest::arguments()
{
    QFETCH(QString, host);
    QFETCH(QStringList, expected);
    const std::optional<QStringList> arguments = platform::windows::ping_arguments(host);
    QCOMPARE(arguments.has_value(), !expected.isEmpty());
    if (arguments)
        QCOMPARE(*arguments, expected);
}

// The stop flag is never set, so only a refusal before any process starts can give not_started
// with exit code -1 and no output.
void PingWindowsTest::option_like_host_fails_without_running_ping()
{
    const std::atomic<bool> stop{false};
    const platform::PingReply reply = platform::windows::make_ping_program()->run("-t", 30000, stop);
    QCOMPARE(int(reply.outcome), int(platform::PingReply::Outcome::not_started));
    QCOMPARE(reply.exit_code, -1);
    QVERIFY(reply.output.isEmpty());
}

// ping.exe writes "time<1ms" below one millisecond and "time=Nms" otherwise, each line ending in
// CRLF; these rows check both forms.
void PingWindowsTest::echo_reply_reads_as_ping_exe_data()
{
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<QString>("line");
    QTest::newRow("measured 0") << 0 << "Reply from 10.0.0.7: bytes=32 time<1ms\r\n";
    QTest::newRow("measured 23") << 23 << "Reply from 10.0.0.7: bytes=32 time=23ms\r\n";
}

void PingWindowsTest::echo_reply_reads_as_ping_exe()
{
    QFETCH(int, milliseconds);
    QFETCH(QString, line);
    QCOMPARE(platform::windows::echo_reply_line("10.0.0.7", static_cast<unsigned long>(milliseconds)), line);
}

KESTRUNE_GUILESS_TEST_MAIN(PingWindowsTest)
#include "test_ping_windows.moc"
