/*
 * Tests SSH port forwarding end to end: each test opens a session through a bastion to a target
 * inside a network namespace, then checks local, remote and SOCKS5 tunnels. TunnelSession starts
 * one worker per test and records, from its signals, the state texts, the tunnel lines and the
 * tunnel failures; tests poll those lists with wait_for_lines. Raw POSIX socket helpers then push
 * data through the forwarded ports. round_trip sends on a second thread while the main thread
 * reads the echo back. Each test builds its target profile with target_with, and init clears
 * stored data and begins the dialog script that answers login questions.
 */
#include "profiles/jump_hosts.h"
#include "ssh/login_prompts.h"
#include "ssh/ssh_worker.h"
#include "support/jump_topology.h"
#include "support/loopback_listener.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace {

const int LONG_WAIT_MS = 60000;

// A session to the target through the bastion, with the profile's tunnels, its reports kept.
class TunnelSession : public QObject {
public:
    // Every signal is connected before start(), so nothing the running worker emits can be missed.
    TunnelSession(const ConnectionPtr& target, const ConnectionPtr& bastion)
        : worker(std::make_unique<SshWorker>(*target, QString()))
    {
        worker->set_jump_hosts({JumpHop{*bastion, true}});
        // The lambda keeps its own shared_ptr to the questions, so they live as long as the
        // connection; each posted question is answered at once through answer_open_question.
        const std::shared_ptr<LoginQuestions> questions = worker->questions();
        connect(worker.get(), &SshWorker::question_posted, this,
                [questions] { answer_open_question(nullptr, *questions); });
        connect(worker.get(), &SshWorker::state, this, [this](const QString& text) { events << text; });
        connect(worker.get(), &SshWorker::tunnels_changed, this, [this](const QStringList& now) { lines = now; });
        connect(worker.get(), &SshWorker::tunnel_failed, this, [this](const QString& text) { failures << text; });
        worker->start();
    }
    // Stops the worker and waits up to LONG_WAIT_MS for its thread before the unique_ptr destroys
    // it.
    ~TunnelSession() override
    {
        worker->stop();
        worker->wait(LONG_WAIT_MS);
    }
    // Until the lines of the tab say `text` for every tunnel (or the session ends).
    bool wait_for_lines(const std::function<bool(const QStringList&)>& condition)
    {
        // Polls every 20 ms, and a closed session ends the wait early; the condition is checked
        // once more at the end, so a change at the last moment still counts.
        QDeadlineTimer deadline(LONG_WAIT_MS);
        while (!condition(lines) && !events.contains("SSH session closed") && !deadline.hasExpired())
            QTest::qWait(20);
        return condition(lines);
    }

    // events gains each state text; lines is replaced whole on each tunnels_changed; failures
    // gains each tunnel_failed text.
    std::unique_ptr<SshWorker> worker;
    QStringList events;
    QStringList lines;
    QStringList failures;
};

// True once there is at least one line and none ends in "opening…"; an empty list means no report
// has come yet. A line for a tunnel that failed to open ends otherwise, so it counts as settled,
// which the port-in-use test relies on.
bool all_listening(const QStringList& lines)
{
    if (lines.isEmpty())
        return false;
    for (const QString& line : lines) {
        if (line.endsWith(QString::fromUtf8("opening\u2026")))
            return false;
    }
    return true;
}

// Returns a connected blocking IPv4 TCP socket that the caller must close, or -1 when the connect
// is refused, as when nothing listens on that port outside the namespace.
int connect_to(const char* address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL turns a peer that has closed
// into a failed send instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const QByteArray& bytes)
{
    for (qint64 sent = 0; sent < bytes.size();) {
        const ssize_t now = ::send(fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (now <= 0)
            return false;
        sent += now;
    }
    return true;
}

// Everything the peer sends until it ends the stream, at most `limit` bytes.
QByteArray receive_all(int fd, qint64 limit)
{
    QByteArray received;
    char buffer[65536];
    // Stops at the limit, at end of stream (0) or on error; since it reads 64 KiB chunks, it can
    // pass the limit by up to one chunk.
    while (received.size() < limit) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        received.append(buffer, int(got));
    }
    return received;
}

// Sends `bytes` through the connection while reading what comes back, as an echo returns it.
QByteArray round_trip(int fd, const QByteArray& bytes)
{
    // Sending and reading run at once: with 50 MiB and an echo at the far end, sending everything
    // first would fill the buffers both ways and block. Shutting the write side ends the stream
    // for the echo, which then ends its own, so receive_all returns.
    std::thread sender([fd, &bytes] {
        send_all(fd, bytes);
        ::shutdown(fd, SHUT_WR);
    });
    // Reading up to one byte more than was sent means an echo that returns extra bytes shows up in
    // the size comparison rather than being cut at exactly the sent size.
    const QByteArray back = receive_all(fd, bytes.size() + 1);
    // The thread reads `bytes` by reference, so it is joined before returning.
    sender.join();
    return back;
}

QByteArray random_bytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run; fillRange writes size / 4 words of 32 bits,
    // and the sizes used here, 50 MiB and 256 KiB, are multiples of 4.
    QRandomGenerator generator(2604);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// A SOCKS5 CONNECT of our own: IPv4, IPv6 or a domain name, as a client would send it.
bool socks5_connect(int fd, const QString& host, int port)
{
    // Greeting: version 5, one method offered, method 0 (no authentication); the server's two-byte
    // answer must pick method 0.
    QByteArray request("\x05\x01\x00", 3);
    if (!send_all(fd, request))
        return false;
    char greeting[2];
    if (::recv(fd, greeting, 2, MSG_WAITALL) != 2 || greeting[1] != 0)
        return false;
    // Request: version 5, command 1 (CONNECT), a reserved 0, then the address type: 1 with 4 bytes
    // for IPv4, 4 with 16 bytes for IPv6, or 3 with a length byte and the name for a domain.
    QByteArray connect_request("\x05\x01\x00", 3);
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &v4) == 1)
        connect_request += '\x01' + QByteArray(reinterpret_cast<const char*>(&v4), 4);
    else if (::inet_pton(AF_INET6, host.toLatin1().constData(), &v6) == 1)
        connect_request += '\x04' + QByteArray(reinterpret_cast<const char*>(&v6), 16);
    else
        connect_request += '\x03' + QByteArray(1, char(host.size())) + host.toLatin1();
    // Port in network order, high byte first: 8080 gives 0x1f then 0x90.
    connect_request += char(port >> 8);
    connect_request += char(port & 0xff);
    // A reply that reports an IPv4 bound address is 10 bytes long, and its byte 1 is 0 on success.
    char reply[10];
    return send_all(fd, connect_request) && ::recv(fd, reply, 10, MSG_WAITALL) == 10 && reply[1] == 0;
}

}  // namespace

// Port forwarding of an SSH session: local, remote and SOCKS5, with the target and the servers
// it reaches inside a network namespace, so that what the tunnels reach is reached by the server.
class TunnelsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void local_tunnel_carries_50_mib_byte_exact();
    void connections_are_counted();
    void remote_tunnel_reaches_a_local_listener();
    void socks_clients_name_their_target_data();
    void socks_clients_name_their_target();
    void curl_fetches_through_socks_by_name_resolved_at_the_server();
    void port_in_use_is_reported_and_the_session_goes_on();

private:
    ConnectionPtr target_with(const TunnelList& tunnels) const;
    int free_port() const;

    JumpTopology net_;
    int echo_port_ = 0;
};

void TunnelsTest::initTestCase()
{
    // Skips the whole test case where the namespace topology can't be built; the echo server runs
    // inside the namespace, so its port is reachable only from the server's side.
    if (!net_.start())
        QSKIP(qPrintable("No jump host topology here: " + net_.error()));
    echo_port_ = net_.net.start_echo_server();
    QVERIFY(echo_port_ != 0);
    // Clears the standard ssh-agent socket variable for all sessions this test case starts.
    qunsetenv("SSH_AUTH_SOCK");
}

void TunnelsTest::init()
{
    // Every test starts from cleared stored data and begins the dialog script that cleanup ends.
    test_environment().clear_data();
    net_.trust_all();
    dialogs::script::begin();
}

void TunnelsTest::cleanup() { dialogs::script::end(); }

ConnectionPtr TunnelsTest::target_with(const TunnelList& tunnels) const
{
    ConnectionPtr target = net_.target_profile();
    target->tunnels = tunnels;
    return target;
}

int TunnelsTest::free_port() const
{
    // The probe is destroyed on return, which frees its port for a tunnel to bind.
    LoopbackListener probe;
    return probe.port();
}

void TunnelsTest::local_tunnel_carries_50_mib_byte_exact()
{
    const int port = free_port();
    TunnelSession session(target_with({Tunnel{Tunnel::Kind::local, true, "", port, "127.0.0.1", echo_port_}}),
                          net_.bastion_profile());
    // Waits until every tunnel is listening; on failure, the state texts are printed.
    QVERIFY2(session.wait_for_lines(all_listening), qPrintable(session.events.join(" | ")));
    // The echo server lives in the namespace: only the server of the session reaches it.
    const int direct = connect_to("127.0.0.1", echo_port_);
    if (direct >= 0)
        ::close(direct);
    // A refused direct connect shows that the echo port can't be reached from here, so the bytes
    // that come back went through the tunnel.
    QVERIFY(direct < 0);
    const int fd = connect_to("127.0.0.1", port);
    QVERIFY(fd >= 0);
    const QByteArray sent = random_bytes(50 * 1024 * 1024);
    const QByteArray back = round_trip(fd, sent);
    ::close(fd);
    // Sizes are compared first, so a short or long echo reports both sizes before the
    // whole-content check.
    QCOMPARE(back.size(), sent.size());
    QVERIFY(back == sent);
}

void TunnelsTest::connections_are_counted()
{
    const int port = free_port();
    // The second tunnel's flag is false, and the expected list holds the first tunnel's line
    // alone, so that tunnel must give no line.
    TunnelSession session(target_with({Tunnel{Tunnel::Kind::local, true, "", port, "127.0.0.1", echo_port_},
                                       Tunnel{Tunnel::Kind::local, false, "", free_port(), "127.0.0.1", 1}}),
                          net_.bastion_profile());
    QVERIFY(session.wait_for_lines(all_listening));
    for (int i = 0; i < 2; ++i) {
        const int fd = connect_to("127.0.0.1", port);
        QCOMPARE(round_trip(fd, "ping"), QByteArray("ping"));
        ::close(fd);
    }
    // Two round trips over the first tunnel, each on a new connection, give "2 connections".
    const QString expected = QString("L 127.0.0.1:%1 \u2192 127.0.0.1:%2: 2 connections").arg(port).arg(echo_port_);
    QVERIFY2(session.wait_for_lines([&](const QStringList& lines) { return lines == QStringList{expected}; }),
             qPrintable(session.lines.join(" | ")));
}

void TunnelsTest::remote_tunnel_reaches_a_local_listener()
{
    const int local_echo = net_.net.start_echo_server_outside();
    QVERIFY(local_echo != 0);
    // A random port from 20000 to 39999 on the server's side, since free_port can probe only this
    // side's ports.
    const int remote_port = 20000 + int(QRandomGenerator::global()->bounded(20000));
    TunnelSession session(target_with({Tunnel{Tunnel::Kind::remote, true, "", remote_port, "127.0.0.1", local_echo}}),
                          net_.bastion_profile());
    QVERIFY2(session.wait_for_lines(all_listening), qPrintable(session.lines.join(" | ") + session.failures.join(" | ")));
    QVERIFY(session.failures.isEmpty());
    // A client inside the namespace, where only the server's listener can take it.
    QProcess client;
    // The launcher runs python inside the namespace: it connects to the remote port, sends, shuts
    // its write side and prints up to 100 bytes of the reply.
    const QStringList command = net_.net.launcher() + QStringList{
        "python3", "-c",
        QString("import socket; s = socket.create_connection(('127.0.0.1', %1), 10); s.sendall(b'round trip'); "
                "s.shutdown(socket.SHUT_WR); print(s.recv(100).decode())").arg(remote_port)};
    client.start(command.first(), command.mid(1));
    QVERIFY(client.waitForFinished(LONG_WAIT_MS));
    QCOMPARE(QString::fromUtf8(client.readAllStandardOutput()).trimmed(), QString("round trip"));
    // A remote tunnel's line names the server's listener with "localhost" and "(server)", and one
    // connection is written in the singular.
    const QString expected = QString("R localhost:%1 (server) \u2192 127.0.0.1:%2: 1 connection").arg(remote_port).arg(local_echo);
    QVERIFY2(session.wait_for_lines([&](const QStringList& lines) { return lines == QStringList{expected}; }),
             qPrintable(session.lines.join(" | ")));
}

void TunnelsTest::socks_clients_name_their_target_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4") << "127.0.0.1";
    QTest::newRow("IPv6") << "::1";
    QTest::newRow("domain name") << "localhost";
}

void TunnelsTest::socks_clients_name_their_target()
{
    // Each row names the echo server differently; the SOCKS server reaches it from the server's
    // side.
    QFETCH(QString, host);
    const int port = free_port();
    TunnelSession session(target_with({Tunnel{Tunnel::Kind::dynamic, true, "", port, "", 0}}), net_.bastion_profile());
    QVERIFY(session.wait_for_lines(all_listening));
    const int fd = connect_to("127.0.0.1", port);
    QVERIFY(fd >= 0);
    QVERIFY(socks5_connect(fd, host, echo_port_));
    const QByteArray payload = random_bytes(256 * 1024);
    QVERIFY(round_trip(fd, payload) == payload);
    ::close(fd);
}

void TunnelsTest::curl_fetches_through_socks_by_name_resolved_at_the_server()
{
    QTemporaryDir site;
    QFile page(site.filePath("page.txt"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("served inside the namespace\n");
    page.close();
    const int http_port = 20000 + int(QRandomGenerator::global()->bounded(20000));
    QProcess http;
    const QStringList serve = net_.net.launcher() + QStringList{"python3", "-m", "http.server", "--bind", "127.0.0.1",
                                                                 QString::number(http_port), "--directory", site.path()};
    http.start(serve.first(), serve.mid(1));
    QVERIFY(http.waitForStarted());
    QDeadlineTimer up(LONG_WAIT_MS);
    while (!net_.net.accepts(http_port) && !up.hasExpired())
        QTest::qWait(50);
    // The HTTP server has answered or the wait has run out; the SOCKS tunnel opens only after
    // that.
    const int port = free_port();
    TunnelSession session(target_with({Tunnel{Tunnel::Kind::dynamic, true, "", port, "", 0}}), net_.bastion_profile());
    QVERIFY(session.wait_for_lines(all_listening));
    QProcess curl;
    // --socks5-hostname hands the host name to the proxy unresolved, so "localhost" is resolved at
    // the server's side, where the HTTP server listens.
    curl.start("curl", {"-s", "--max-time", "30", "--socks5-hostname", QString("127.0.0.1:%1").arg(port),
                        QString("http://localhost:%1/page.txt").arg(http_port)});
    QVERIFY(curl.waitForFinished(LONG_WAIT_MS));
    QCOMPARE(curl.exitCode(), 0);
    QCOMPARE(curl.readAllStandardOutput(), QByteArray("served inside the namespace\n"));
    // kill ends the server, and waitForFinished collects it before the QProcess is destroyed.
    http.kill();
    http.waitForFinished();
}

void TunnelsTest::port_in_use_is_reported_and_the_session_goes_on()
{
    // taken keeps its port bound for the whole test, so the first tunnel can't bind it.
    LoopbackListener taken;
    const int open_port = free_port();
    TunnelSession session(target_with({Tunnel{Tunnel::Kind::local, true, "", taken.port(), "127.0.0.1", echo_port_},
                                       Tunnel{Tunnel::Kind::local, true, "", open_port, "127.0.0.1", echo_port_}}),
                          net_.bastion_profile());
    QVERIFY(session.wait_for_lines(all_listening));
    // Exactly one failure, for the taken port's tunnel.
    QCOMPARE(session.failures, QStringList{QString("Tunnel -L %1:127.0.0.1:%2 not opened: Address already in use")
                                               .arg(taken.port()).arg(echo_port_)});
    // The taken port's tunnel comes first in the list, and its line is expected first.
    QCOMPARE(session.lines.first(), QString("L 127.0.0.1:%1 \u2192 127.0.0.1:%2: not open, Address already in use")
                                        .arg(taken.port()).arg(echo_port_));
    // The session connected despite the failed tunnel.
    QVERIFY(session.events.contains("Connected"));
    const int fd = connect_to("127.0.0.1", open_port);
    QCOMPARE(round_trip(fd, "still here"), QByteArray("still here"));
    ::close(fd);
    // Sends a command to the shell; the session must still be open afterwards.
    session.worker->send("echo alive$((6*7))\n");
    QVERIFY(!session.events.contains("SSH session closed"));
}

// The .moc include below supplies the meta-object code for the Q_OBJECT class defined in this
// .cpp.
KESTRUNE_TEST_MAIN(TunnelsTest)
#include "test_ssh_tunnels.moc"
