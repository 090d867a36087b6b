/*
 * Exercises the host health check: reading a latency from ping output, turning each ping outcome
 * into a latency or none, testing whether a TCP port takes a connection, and resolving names
 * within a time limit that a stop flag can cut short. Pings go through FakePing. Its start_sweep
 * takes the hosts of one run, and each test reads back the hosts and time limits the fake
 * recorded. check, ping_latency and port_accepts receive that sweep paired with the host's index
 * in the list. Port tests use real loopback listeners. Names under stalled.invalid get lookups
 * that give no answer within the limits used here, and the stalled_lookups counters track them
 * until cleanupTestCase lets them go.
 */
#include "health/health_check.h"
#include "common/name_lookup.h"
#include "support/fake_ping.h"
#include "support/stalled_lookup.h"
#include "support/test_environment.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <future>

using Outcome = platform::PingReply::Outcome;
// QTest columns can only hold types registered with the meta-type system, so the fake's answer and
// the optional latency need these declarations.
Q_DECLARE_METATYPE(FakePing::Answer)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// A loopback port that is certainly closed: bound for a moment, then released.
quint16 closed_port()
{
    QTcpServer server;
    // listen uses port 0 by default, which lets the system choose a free port that serverPort then
    // reports.
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

}  // namespace

class HealthCheckTest : public QObject {
    Q_OBJECT
private slots:
    void latency_from_reply_data();
    void latency_from_reply();
    void ping_outcomes_data();
    void ping_outcomes();
    void host_like_an_option_is_never_pinged();
    void port_test_data();
    void port_test();
    void port_open_without_ping();
    void hung_ping_gives_up_at_the_limit_and_port_is_still_tested();
    void stalled_name_counts_as_closed_at_the_time_limit();
    void stop_ends_the_wait_for_a_stalled_name();
    void stalled_name_holds_one_lookup();
    void addresses_come_in_the_resolver_order();
    // Runs after the last test and lets go of the lookups that the stalled-name tests leave
    // waiting, such as the one stalled_name_counts_as_closed_at_the_time_limit checks is still
    // pending.
    void cleanupTestCase() { stalled_lookups_release(); }
};

void HealthCheckTest::latency_from_reply_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("latency");
    QTest::newRow("english") << "Reply from 10.0.0.1: bytes=32 time=23ms TTL=128" << 23;
    // A reply given as under one millisecond is read as 1, not 0.
    QTest::newRow("below one") << "Reply from 10.0.0.1: bytes=32 time<1ms TTL=128" << 1;
    QTest::newRow("german") << "Antwort von 10.0.0.1: Bytes=32 Zeit=7ms TTL=128" << 7;
    // The time word is matched in several languages and regardless of case, with blanks allowed
    // around the number, so "temps= 15 ms" gives 15.
    QTest::newRow("french with blanks") << "Réponse de 10.0.0.1 : octets=32 temps= 15 ms TTL=128" << 15;
    QTest::newRow("upper case MS") << "time=9MS" << 9;
    // Only the first time in the output counts: 4 ms followed by 8 ms gives 4.
    QTest::newRow("first match wins") << "time=4ms\r\ntime=8ms\r\n" << 4;
    // A number after some other word, as in bytes=32, is not taken; with no time word the result
    // is 0.
    QTest::newRow("bytes=32 is no time") << "Reply from 10.0.0.1: bytes=32 TTL=128" << 0;
    // "0.5" is not a whole number, so nothing is read and the result is 0.
    QTest::newRow("decimal is no whole number") << "time=0.5 ms" << 0;
    QTest::newRow("nothing") << "" << 0;
}

void HealthCheckTest::latency_from_reply()
{
    QFETCH(QString, output);
    QFETCH(int, latency);
    QCOMPARE(::latency_from_reply(output), latency);
}

void HealthCheckTest::ping_outcomes_data()
{
    QTest::addColumn<FakePing::Answer>("answer");
    QTest::addColumn<std::optional<int>>("latency");
    QTest::newRow("reply") << FakePing::replies("Reply from h: bytes=32 time=23ms TTL=64")
                           << std::optional<int>(23);
    // Exit code 0 counts as an answer, so output without a time gives latency 0 rather than none.
    QTest::newRow("exit 0 without a time is 0")
        << FakePing::replies("Pinging h with 32 bytes of data:") << std::optional<int>(0);
    // A nonzero exit code outweighs a time found in the text, and there is no latency.
    QTest::newRow("exit 1 with a time is a failure")
        << FakePing::replies("Reply from h: time=3ms", 1) << std::optional<int>();
    // Each way the ping run itself can fail gives no latency.
    QTest::newRow("not started") << FakePing::fails(Outcome::not_started) << std::optional<int>();
    QTest::newRow("crashed") << FakePing::fails(Outcome::crashed) << std::optional<int>();
    QTest::newRow("unreadable") << FakePing::fails(Outcome::unreadable) << std::optional<int>();
    QTest::newRow("timed out") << FakePing::fails(Outcome::timed_out) << std::optional<int>();
}

void HealthCheckTest::ping_outcomes()
{
    QFETCH(FakePing::Answer, answer);
    QFETCH(std::optional<int>, latency);
    FakePing ping;
    ping.answer_all(answer);
    // The stop flag stays false throughout, so nothing cuts the ping short.
    const std::atomic<bool> stop{false};
    const auto sweep = ping.start_sweep({"host.example"});
    // The pair is the sweep with this host's index in the list given to start_sweep, here 0 for
    // the only host.
    QCOMPARE(ping_latency("host.example", {}, {*sweep, 0}, stop), latency);
    QCOMPARE(ping.hosts(), QStringList{"host.example"});
    // Exactly one ping was asked for, and its limit was 2000 ms.
    QCOMPARE(ping.time_limits(), QList<int>{2000});
}

void HealthCheckTest::host_like_an_option_is_never_pinged()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    FakePing ping;
    const std::atomic<bool> stop{false};
    // Both hosts enter the sweep, and the index passed to check selects which one is meant.
    const auto sweep = ping.start_sweep({"-c", " -c"});
    // A host beginning with a dash never reaches ping, and the port counts as closed even though
    // the server listens.
    const Health health = check("-c", server.serverPort(), {*sweep, 0}, stop);
    QCOMPARE(ping.hosts(), QStringList{});
    QCOMPARE(health.latency, std::optional<int>());
    QCOMPARE(health.port_open, false);
    // A host beginning with a blank is not an option and is pinged as it is.
    check(" -c", server.serverPort(), {*sweep, 1}, stop);
    // The second result is not read; only the host that reached ping is compared.
    QCOMPARE(ping.hosts(), QStringList{" -c"});
}

void HealthCheckTest::port_test_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("open");
    QTest::newRow("listening") << "127.0.0.1" << true << true;
    QTest::newRow("listening, by name") << "localhost" << true << true;
    QTest::newRow("closed") << "127.0.0.1" << false << false;
    // A name that does not resolve counts as closed even though a listener is present.
    QTest::newRow("name not resolved") << "no-such-host.invalid" << true << false;
    QTest::newRow("empty host") << "" << true << false;
}

void HealthCheckTest::port_test()
{
    QFETCH(QString, host);
    QFETCH(bool, listening);
    QFETCH(bool, open);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // closed_port releases its own port again, so nothing listens on the port it returns.
    const quint16 port = listening ? server.serverPort() : closed_port();
    const std::atomic<bool> stop{false};
    QCOMPARE(port_accepts(host, port, stop), open);
    if (open) {
        // The connection was made and closed without a byte sent.
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket* peer = server.nextPendingConnection();
        // The peer may already show as disconnected; otherwise the test waits for the close.
        QVERIFY(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(5000));
        QCOMPARE(peer->readAll(), QByteArray());
    }
}

void HealthCheckTest::port_open_without_ping()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    FakePing ping;
    // The ping ends with exit code 1, so there is no latency, yet the port is still tested and
    // found open.
    ping.answer_all(FakePing::replies("Request timed out.", 1));
    const std::atomic<bool> stop{false};
    // There are two entries because check is called twice, first with index 0 and then with index
    // 1.
    const auto sweep = ping.start_sweep({"127.0.0.1", "127.0.0.1"});
    const Health health = check("127.0.0.1", server.serverPort(), {*sweep, 0}, stop);
    QCOMPARE(health.latency, std::optional<int>());
    QCOMPARE(health.port_open, true);
    QCOMPARE(check("127.0.0.1", closed_port(), {*sweep, 1}, stop).port_open, false);
}

void HealthCheckTest::hung_ping_gives_up_at_the_limit_and_port_is_still_tested()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    FakePing ping;
    // The fake ping never returns on its own.
    ping.answer_all(FakePing::hangs());
    const std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    const auto sweep = ping.start_sweep({"127.0.0.1"});
    const Health health = check("127.0.0.1", server.serverPort(), {*sweep, 0}, stop);
    // check waits out the whole 2000 ms ping limit before it goes on to the port.
    QVERIFY(clock.elapsed() >= 2000);
    QCOMPARE(ping.time_limits(), QList<int>{2000});
    QCOMPARE(health.latency, std::optional<int>());
    QCOMPARE(health.port_open, true);
}

void HealthCheckTest::stalled_name_counts_as_closed_at_the_time_limit()
{
    const std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(port_accepts("port.stalled.invalid", 3389, stop), false);
    // port_accepts gives up after the name lookup limit and returns false; it does not wait for
    // the lookup to finish.
    QVERIFY(clock.elapsed() >= NAME_LOOKUP_TIME_LIMIT_MS);
    // The check went on while the lookup still waits for its answer.
    QVERIFY(stalled_lookups_waiting() >= 1);
}

void HealthCheckTest::stop_ends_the_wait_for_a_stalled_name()
{
    std::atomic<bool> stop{false};
    const int before = stalled_lookups_asked();
    // resolve_within runs on its own thread, so the test can set stop while the lookup waits.
    auto waiting = std::async(std::launch::async, [&stop] {
        // A limit of 86,400,000 ms, one day, means that only the stop flag can end this wait
        // within the test.
        return resolve_within("stop.stalled.invalid", 24 * 3600 * 1000, stop);
    });
    // stop is set only once the lookup has been asked, so the flag ends a wait that is already
    // under way; the test allows up to 20 s for it to start.
    QTRY_COMPARE_WITH_TIMEOUT(stalled_lookups_asked(), before + 1, 20000);
    stop.store(true);
    QCOMPARE(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // nullopt means that no answer came, unlike the empty list of a name that resolved to nothing.
    QCOMPARE(waiting.get(), std::nullopt);
}

void HealthCheckTest::stalled_name_holds_one_lookup()
{
    const std::atomic<bool> stop{false};
    const int before = stalled_lookups_asked();
    // Each of the three calls waits 50 ms and gets nullopt.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(resolve_within("once.stalled.invalid", 50, stop), std::nullopt);
    // The three calls for the same pending name share a single lookup.
    QCOMPARE(stalled_lookups_asked(), before + 1);
    // A different name asks its own lookup.
    QCOMPARE(resolve_within("other.stalled.invalid", 50, stop), std::nullopt);
    QCOMPARE(stalled_lookups_asked(), before + 2);
}

void HealthCheckTest::addresses_come_in_the_resolver_order()
{
    const std::atomic<bool> stop{false};
    const int before = stalled_lookups_asked();
    // Address literals come back as that single address.
    QCOMPARE(resolve_within("10.1.2.3", 1000, stop), (QList<QHostAddress>{QHostAddress("10.1.2.3")}));
    QCOMPARE(resolve_within("::1", 1000, stop), (QList<QHostAddress>{QHostAddress("::1")}));
    // An unknown name gives an empty list rather than nullopt: the resolver answered, with no
    // address.
    QCOMPARE(resolve_within("no-such-host.invalid", 20000, stop), QList<QHostAddress>{});
    const std::optional<QList<QHostAddress>> local = resolve_within("localhost", 20000, stop);
    QVERIFY(local && !local->isEmpty());
    // Every address found for localhost must be a loopback address; a failing one is printed.
    for (const QHostAddress& address : *local)
        QVERIFY2(address.isLoopback(), qPrintable(address.toString()));
    // None of these calls started a stalled lookup.
    QCOMPARE(stalled_lookups_asked(), before);
}

KESTRUNE_GUILESS_TEST_MAIN(HealthCheckTest)
#include "test_health_check.moc"
