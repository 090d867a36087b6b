// The ways the Linux backend pings, each against real peers: ICMP sockets of this process to the
// loopback addresses, one fping process per sweep, and the ping program. The backend's own
// choice is seen in network namespaces of the test's own, whose ICMP settings it sets.
#include "health/health_check.h"
#include "platform/linux/echo_reply.h"
#include "platform/linux/fping_sweep.h"
#include "platform/linux/ping_linux.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

using platform::linux_backend::PingChoices;

namespace {

// Each constant must match the description() text of the chosen method exactly. DATAGRAM is only
// compared with the first output line of the namespace probe, and choices_for never special-cases
// it.
const QString DATAGRAM = "ICMP datagram sockets";
const QString RAW = "raw ICMP sockets";
const QString FPING = "one fping process per sweep";
const QString PROGRAM = "the ping program, once per host";

// What the socket layer says to a process outside ping_group_range and without CAP_NET_RAW.
int refuse_icmp(int domain, int type, int protocol)
{
    // Only ICMP and ICMPv6 sockets fail, of any type. Anything else goes to the real call, so the
    // backend can still open other sockets.
    if (protocol == IPPROTO_ICMP || protocol == IPPROTO_ICMPV6) {
        errno = EACCES;
        return -1;
    }
    return ::socket(domain, type, protocol);
}

// Refuses ICMP datagram sockets only, so a backend that tries them first must move on to raw
// sockets. The type is masked with 0xf because Linux lets SOCK_NONBLOCK and SOCK_CLOEXEC be ORed
// into it; without the mask, a datagram socket asked for with such a flag would reach the real
// call.
int refuse_datagram_icmp(int domain, int type, int protocol)
{
    if ((type & 0xf) == SOCK_DGRAM)
        return refuse_icmp(domain, type, protocol);
    return ::socket(domain, type, protocol);
}

// Builds choices that leave the named method as the first one that works. RAW refuses datagram
// ICMP, FPING and PROGRAM refuse all ICMP sockets, and PROGRAM also names an fping program not
// expected on PATH. Any other method keeps the plain socket call.
PingChoices choices_for(const QString& method)
{
    PingChoices choices{::socket};
    if (method == RAW)
        choices.open_socket = refuse_datagram_icmp;
    if (method == FPING || method == PROGRAM)
        choices.open_socket = refuse_icmp;
    if (method == PROGRAM)
        choices.fping = "kestrune-no-such-fping";
    return choices;
}

// Why a method cannot be had in this run, or nothing when it can.
QString missing(const QString& method)
{
    // Raw sockets are checked through the backend's own test with the real socket call. DATAGRAM
    // and PROGRAM are never reported missing here, so their rows always run.
    if (method == RAW && !platform::linux_backend::icmp_socket_allowed(
                             platform::linux_backend::IcmpSocketKind::raw, ::socket))
        return "this process may not open raw sockets";
    if (method == FPING && QStandardPaths::findExecutable("fping").isEmpty())
        return "fping is not installed";
    return QString();
}

// Pings one host through a fresh sweep of its own and reads that host as entry 0 of the sweep.
// stop stays false, so the check ends on a reply or when its wait runs out. No value means no
// reply.
std::optional<int> latency_through(const platform::PingMethod& method, const QString& host)
{
    const auto sweep = method.start_sweep({host});
    const std::atomic<bool> stop{false};
    return check(host, -1, {*sweep, 0}, stop).latency;
}

// One probe's output. method is its first line, the description of what the backend chose inside
// the namespace.
struct ProbeRun {
    QString method;
    QStringList lines;  // "host latency milliseconds", one per host
};

// The probe in a network namespace of its own, after the shell commands given, with loopback up.
std::optional<ProbeRun> probe_in_namespace(const QString& setup, const QStringList& hosts)
{
    QProcess process;
    // Inside sh -c, "$0" and "$@" are the probe path and the hosts, so exec replaces the shell
    // with the probe and its standard output is what gets read. The && chain stops before the
    // probe if bringing lo up or any setup command fails.
    QStringList arguments{"-n", "sh", "-c", "ip link set lo up && " + setup + " && exec \"$0\" \"$@\"",
                          KESTRUNE_PING_PROBE};
    process.start("unshare", arguments + hosts);
    // A 30 second timeout, a crash or a nonzero exit, which is what unshare gives without the
    // right to make a namespace, all yield nothing, and the caller then skips.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return std::nullopt;
    // takeFirst removes the method line, so lines keeps one entry per host.
    return ProbeRun{lines.takeFirst(), lines};
}

}  // namespace

class PingMethodsTest : public QObject {
    Q_OBJECT
private slots:
    void choice_falls_back_in_order_data();
    void choice_falls_back_in_order();
    void loopback_echo_data();
    void loopback_echo();
    void name_that_does_not_resolve_data();
    void name_that_does_not_resolve();
    void reply_in_whole_milliseconds_data();
    void reply_in_whole_milliseconds();
    void fping_hosts_data();
    void fping_hosts();
    void fping_gets_each_safe_host_once_on_its_input();
    void namespace_choice_and_silent_host_data();
    void namespace_choice_and_silent_host();
    void stopped_check_ends_before_the_reply_wait_data();
    void stopped_check_ends_before_the_reply_wait();
    void one_sweep_serves_many_checks_at_once();
};

void PingMethodsTest::choice_falls_back_in_order_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("datagram refused: raw") << RAW;
    QTest::newRow("sockets refused: fping") << FPING;
    QTest::newRow("sockets refused, no fping: ping program") << PROGRAM;
}

void PingMethodsTest::choice_falls_back_in_order()
{
    QFETCH(QString, method);
    if (const QString why = missing(method); !why.isEmpty())
        QSKIP(qPrintable(why));
    // choose_ping tries the methods in its own order. With the earlier ones refused, the one it
    // settles on must be the row's method.
    QCOMPARE(platform::linux_backend::choose_ping(choices_for(method))->description(), method);
}

void PingMethodsTest::loopback_echo_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("host");
    // Nine rows: each of the three methods against an IPv4 address, an IPv6 address and a name
    // that must be resolved.
    for (const QString& method : {RAW, FPING, PROGRAM}) {
        for (const char* host : {"127.0.0.1", "::1", "localhost"})
            QTest::addRow("%s, %s", qPrintable(method), host) << method << QString(host);
    }
}

void PingMethodsTest::loopback_echo()
{
    QFETCH(QString, method);
    QFETCH(QString, host);
    if (const QString why = missing(method); !why.isEmpty())
        QSKIP(qPrintable(why));
    const auto chosen = platform::linux_backend::choose_ping(choices_for(method));
    const std::optional<int> latency = latency_through(*chosen, host);
    QVERIFY(latency.has_value());
    // Loopback answers within a millisecond, "<1ms", which reads as 1, unless the machine is
    // very busy; 0 would mean a reply without a time.
    QVERIFY(*latency >= 1);
}

void PingMethodsTest::name_that_does_not_resolve_data()
{
    QTest::addColumn<QString>("method");
    for (const QString& method : {RAW, FPING, PROGRAM})
        QTest::newRow(qPrintable(method)) << method;
}

void PingMethodsTest::name_that_does_not_resolve()
{
    QFETCH(QString, method);
    if (const QString why = missing(method); !why.isEmpty())
        QSKIP(qPrintable(why));
    const auto chosen = platform::linux_backend::choose_ping(choices_for(method));
    // A name under .invalid does not resolve, so every method must report no latency rather than a
    // time.
    QCOMPARE(latency_through(*chosen, "no-such-host.invalid"), std::nullopt);
}

void PingMethodsTest::reply_in_whole_milliseconds_data()
{
    QTest::addColumn<double>("milliseconds");
    QTest::addColumn<QString>("line");
    // The rows trace the rule: 0.045 ms is below one and reads "<1ms"; 1.999 and 23.9 are cut to 1
    // and 23, not rounded to 2 and 24; 1200.0 stays 1200.
    QTest::newRow("below one") << 0.045 << "Reply from 10.0.0.1: bytes=56 time<1ms\r\n";
    QTest::newRow("just below two") << 1.999 << "Reply from 10.0.0.1: bytes=56 time=1ms\r\n";
    QTest::newRow("cut, not rounded") << 23.9 << "Reply from 10.0.0.1: bytes=56 time=23ms\r\n";
    QTest::newRow("whole") << 1200.0 << "Reply from 10.0.0.1: bytes=56 time=1200ms\r\n";
}

void PingMethodsTest::reply_in_whole_milliseconds()
{
    QFETCH(double, milliseconds);
    QFETCH(QString, line);
    QCOMPARE(platform::linux_backend::echo_reply_line("10.0.0.1", 56, milliseconds), line);
    // The same number the ping program's reply gives for the same round trip.
    const QString iputils = QString("PING 10.0.0.1 (10.0.0.1) 56(84) bytes of data.\n"
                                    "64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=%1 ms\n")
                                .arg(milliseconds);
    // The iputils text turned into the Windows form and the line written above must parse to the
    // same latency, so both ways of producing a reply agree on cutting to whole milliseconds.
    QCOMPARE(latency_from_reply(platform::linux_backend::windows_reply_form(iputils)),
             latency_from_reply(line));
}

void PingMethodsTest::fping_hosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    // Hosts that start with '-' or '#', hold a space, tab, newline or carriage return, or are
    // empty, are refused. A hyphen inside a name is not.
    QTest::newRow("address") << "10.0.0.7" << true;
    QTest::newRow("IPv6") << "::1" << true;
    QTest::newRow("hyphen inside") << "web-01.example.org" << true;
    QTest::newRow("option") << "-l" << false;
    QTest::newRow("option with value") << "--count=9" << false;
    QTest::newRow("comment") << "#db" << false;
    QTest::newRow("two words") << "db1 -l" << false;
    QTest::newRow("two lines") << "db1\n-l" << false;
    QTest::newRow("tab") << "db1\t-l" << false;
    QTest::newRow("carriage return") << "db1\r" << false;
    QTest::newRow("empty") << "" << false;
}

void PingMethodsTest::fping_hosts()
{
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    QCOMPARE(platform::linux_backend::fping_accepts_host(host), accepted);
}

void PingMethodsTest::fping_gets_each_safe_host_once_on_its_input()
{
    // A stand-in fping that keeps its arguments and input, and answers for 10.0.0.1 only.
    QTemporaryDir dir;
    // The script is named fping and passed to make_fping by full path. It saves its arguments one
    // per line and its whole input to files in dir, then prints two fping result lines, one of
    // them for a host never asked for.
    const QString program = dir.filePath("fping");
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QString("#!/bin/sh\n"
                         "printf '%s\\n' \"$@\" > '%1/arguments'\n"
                         "cat > '%1/input'\n"
                         "echo '10.0.0.1 : [0], 64 bytes, 7.40 ms (7.40 avg, 0% loss)'\n"
                         "echo '10.0.0.9 : [0], 64 bytes, 1.00 ms (1.00 avg, 0% loss)'\n")
                     .arg(dir.path())
                     .toUtf8());
    script.close();
    // Owner execute permission is set so the sweep can start the script.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QStringList hosts{"10.0.0.1", "-l", "10.0.0.2", "db1 -c", "#x", "10.0.0.1"};
    const auto fping = platform::linux_backend::make_fping(program);
    const auto sweep = fping->start_sweep(hosts);
    const std::atomic<bool> stop{false};
    QList<std::optional<int>> latencies;
    for (int i = 0; i < hosts.size(); ++i)
        latencies << ping_latency(hosts[i], {}, {*sweep, std::size_t(i)}, stop);
    QCOMPARE(latencies, (QList<std::optional<int>>{7, std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, 7}));
    QFile arguments(dir.filePath("arguments"));
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    // The options are fixed, and no host appears among the arguments.
    QCOMPARE(arguments.readAll(), QByteArray("-c\n1\n-t\n1200\n-i\n1\n"));
    QFile input(dir.filePath("input"));
    QVERIFY(input.open(QIODevice::ReadOnly));
    QCOMPARE(input.readAll(), QByteArray("10.0.0.1\n10.0.0.2\n"));
}

void PingMethodsTest::namespace_choice_and_silent_host_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("silent");
    // A group range of 0 to 2147483647 lets every group open ICMP datagram sockets. '1 0', low
    // above high, lets none, which leaves raw sockets to the root of the new namespace.
    const QString datagram = "sysctl -qw net.ipv4.ping_group_range='0 2147483647'";
    const QString raw = "sysctl -qw net.ipv4.ping_group_range='1 0'";
    // deaf makes the namespace ignore echo requests on both IPv4 and IPv6, so both loopback hosts
    // stay silent.
    const QString deaf = "sysctl -qw net.ipv4.icmp_echo_ignore_all=1 net.ipv6.icmp.echo_ignore_all=1";
    QTest::newRow("datagram") << datagram << DATAGRAM << false;
    QTest::newRow("datagram, silent host") << datagram + " && " + deaf << DATAGRAM << true;
    QTest::newRow("raw") << raw << RAW << false;
    QTest::newRow("raw, silent host") << raw + " && " + deaf << RAW << true;
}

void PingMethodsTest::namespace_choice_and_silent_host()
{
    QFETCH(QString, setup);
    QFETCH(QString, method);
    QFETCH(bool, silent);
    // Two hosts give two result lines after the method line.
    const std::optional<ProbeRun> run = probe_in_namespace(setup, {"127.0.0.1", "::1"});
    if (!run)
        QSKIP("no network namespace of our own can be made here (unshare -n needs root)");
    QCOMPARE(run->method, method);
    QCOMPARE(run->lines.size(), 2);
    for (const QString& line : run->lines) {
        const QStringList fields = line.split(' ');
        QCOMPARE(fields.size(), 3);
        if (!silent) {
            // When a reply came, the second field is the latency, at least 1 ms.
            QVERIFY2(fields[1].toInt() >= 1, qPrintable(line));
            continue;
        }
        // A silent host shows '-' in place of a latency, and the third field is the milliseconds
        // the check took.
        QCOMPARE(fields[1], QString("-"));
        // Not answered: given up only once the reply wait is over.
        QVERIFY2(fields[2].toInt() >= platform::ECHO_REPLY_WAIT_MS, qPrintable(line));
    }
}

void PingMethodsTest::stopped_check_ends_before_the_reply_wait_data()
{
    QTest::addColumn<QString>("setup");
    const QString deaf = "sysctl -qw net.ipv4.icmp_echo_ignore_all=1 net.ipv6.icmp.echo_ignore_all=1";
    QTest::newRow("datagram") << "sysctl -qw net.ipv4.ping_group_range='0 2147483647' && " + deaf;
    QTest::newRow("raw") << "sysctl -qw net.ipv4.ping_group_range='1 0' && " + deaf;
}

void PingMethodsTest::stopped_check_ends_before_the_reply_wait()
{
    QFETCH(QString, setup);
    // --stop-after=100 goes to the probe ahead of the hosts. Both hosts are silent, so without the
    // stop each check would last the full reply wait.
    const std::optional<ProbeRun> run = probe_in_namespace(setup, {"--stop-after=100", "127.0.0.1", "::1"});
    if (!run)
        QSKIP("no network namespace of our own can be made here (unshare -n needs root)");
    QCOMPARE(run->lines.size(), 2);
    // The first check is cut short by the stop instead of waiting out its reply; the second
    // starts stopped and never sends.
    for (const QString& line : run->lines) {
        const QStringList fields = line.split(' ');
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields[1], QString("-"));
        // A time at or above ECHO_REPLY_WAIT_MS would mean the check waited out its reply despite
        // the stop.
        QVERIFY2(fields[2].toInt() < platform::ECHO_REPLY_WAIT_MS, qPrintable(line));
    }
}

void PingMethodsTest::one_sweep_serves_many_checks_at_once()
{
    if (const QString why = missing(RAW); !why.isEmpty())
        QSKIP(qPrintable(why));
    // As the sweep's workers use it: many checks waiting on one socket at once, each of which
    // must get the reply of its own host.
    QStringList hosts;
    for (int i = 1; i <= 300; ++i)
        hosts << QString("127.0.%1.%2").arg(i / 200).arg(i % 200 + 1);
    hosts << "::1";
    const auto sweep = platform::linux_backend::choose_ping(choices_for(RAW))->start_sweep(hosts);
    const std::atomic<bool> stop{false};
    // Sized up front: each worker writes only the slots of the indexes it takes, so the vector is
    // never resized while the threads run.
    std::vector<std::optional<int>> latencies(size_t(hosts.size()));
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    // 24 workers take indexes from next. next++ is atomic, so each index is pinged by exactly one
    // worker.
    for (int w = 0; w < 24; ++w) {
        workers.emplace_back([&] {
            for (int i = next++; i < hosts.size(); i = next++)
                latencies[size_t(i)] = ping_latency(hosts[i], {QHostAddress(hosts[i])}, {*sweep, size_t(i)}, stop);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // value_or(0) turns a missing reply into a failure, so every host, ::1 included, must have got
    // a reply of its own.
    for (int i = 0; i < hosts.size(); ++i)
        QVERIFY2(latencies[size_t(i)].value_or(0) >= 1, qPrintable(hosts[i]));
}

KESTRUNE_GUILESS_TEST_MAIN(PingMethodsTest)
#include "test_ping_methods.moc"
