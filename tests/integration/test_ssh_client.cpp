/*
 * Tests the SSH client against a real sshd run by SshdFixture: fetching host keys, logins by key
 * file, in-memory key, password and agent, known-hosts checks, shell channels, closes from another
 * thread, keep-alive and descriptor leaks. initTestCase makes four keys in a temporary folder,
 * authorizes every one but "unauthorized", and writes trusting_store_, a known hosts file holding
 * the server's ed25519 key under its host and port entry name. Most tests compare the text from
 * failure_of with an expected message, and an empty expected text means the call must succeed.
 * connected_client gives a client logged in with the ed25519 key for the shell tests.
 */
#include "ssh/known_hosts.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_transport.h"
#include "support/failure_text.h"
#include "support/key_tools.h"
#include "support/loopback_listener.h"
#include "support/result_within.h"
#include "support/sshd_fixture.h"
#include "support/stalled_lookup.h"
#include "support/test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

int open_descriptors()
{
    // Counts this process's open descriptors on Linux; comparing two counts reveals sockets or
    // files left open.
    return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files).size();
}

HostKey host_key_from_line(const QString& line)
{
    // The line is "type base64-key ..."; the first field is the type and the second is decoded
    // into the key bytes.
    return HostKey(line.section(' ', 0, 0), QByteArray::fromBase64(line.section(' ', 1, 1).toLatin1()));
}

// Reads until `marker` shows up in the output, the channel closes or 20 s pass.
QByteArray read_until(SshChannel& channel, const QByteArray& marker)
{
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    // Stops at the marker, at channel close or after 20 s, and sleeps 20 ms whenever nothing is
    // waiting. The result can run past the marker, since read returns whatever has arrived.
    while (!output.contains(marker) && !channel.closed() && timer.elapsed() < 20000) {
        if (channel.data_ready())
            output += channel.read();
        else
            QThread::msleep(20);
    }
    return output;
}

// Swaps the login shell for a plain sh without prompt, echo or terminal control sequences,
// and waits until that has happened, so that nothing more arrives unless a command prints it.
// Markers are computed by the shell so that a typed command never contains them.
void make_quiet(SshChannel& shell)
{
    // stty -echo stops typed commands from coming back, and exec swaps in sh with an empty prompt.
    shell.write("stty -echo; exec env PS1= /bin/sh\n");
    // The typed text contains $((40+2)), never 42, so only the shell's output can match the
    // marker; everything before it is discarded. Output ends in \r\n because the terminal turns
    // newlines into CR LF.
    shell.write("echo quiet-$((40+2))\n");
    read_until(shell, "quiet-42\r\n");
}

}  // namespace

class SshClientTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fetch_gives_the_presented_key();
    void fetch_failures_data();
    void fetch_failures();
    void fetch_ends_on_a_name_that_never_resolves_data();
    void fetch_ends_on_a_name_that_never_resolves();
    void login_data();
    void login();
    void password_login_data();
    void password_login();
    void agent_login_data();
    void agent_login();
    void host_trust_data();
    void host_trust();
    void missing_known_hosts_fails();
    void shell_runs_and_resizes();
    void close_ends_a_waiting_read_data();
    void close_ends_a_waiting_read();
    void keep_alive_after_idle_time();
    void connections_are_closed();

private:
    QString key_path(const QString& name) const { return keys_.filePath(name); }
    QString write_known_hosts(const QStringList& lines);
    SshLogin key_login(const QString& name) const;
    std::unique_ptr<SshClient> connected_client();

    SshdFixture sshd_;
    QTemporaryDir keys_;
    QString trusting_store_;
};

void SshClientTest::initTestCase()
{
    QVERIFY2(sshd_.start(), qPrintable(sshd_.error()));
    // The key type follows the name prefix. Names ending in "locked" get the passphrase used by
    // the locked rows of login_data, and the last argument is true for names containing "pem".
    for (const QString& name : {"ed25519", "rsa_pem", "rsa_pem_locked", "unauthorized"}) {
        const QString type = name.startsWith("rsa") ? "rsa" : "ed25519";
        const QString failed = key_tools::make_openssh_key(
            key_path(name), type, name.endsWith("locked") ? "open sesame" : "",
            name.contains("pem"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // The public key of "unauthorized" is never given to sshd, so its login must be refused.
        if (name != "unauthorized") {
            QFile pub(key_path(name) + ".pub");
            QVERIFY(pub.open(QIODevice::ReadOnly));
            sshd_.authorize_key(QString::fromUtf8(pub.readAll()));
        }
    }
    const QString entry = known_hosts_entry_name(sshd_.host(), sshd_.port());
    trusting_store_ = write_known_hosts({entry + " " + sshd_.host_key_line("ed25519")});
}

QString SshClientTest::write_known_hosts(const QStringList& lines)
{
    // The counter runs across the whole test run, giving known_hosts_1, known_hosts_2 and so on,
    // so no call overwrites another's file.
    static int count = 0;
    const QString path = keys_.filePath(QString("known_hosts_%1").arg(++count));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    for (const QString& line : lines)
        file.write(line.toUtf8() + '\n');
    return path;
}

SshLogin SshClientTest::key_login(const QString& name) const
{
    SshLogin login;
    login.host = sshd_.host();
    login.port = sshd_.port();
    login.username = sshd_.key_user();
    // No passphrase; login replaces `means` when a row gives one.
    login.means = SshKeyFile{key_path(name), std::nullopt};
    return login;
}

std::unique_ptr<SshClient> SshClientTest::connected_client()
{
    auto client = std::make_unique<SshClient>();
    client->load_host_keys(trusting_store_);
    client->connect(key_login("ed25519"));
    return client;
}

void SshClientTest::fetch_gives_the_presented_key()
{
    const HostKey key = fetch_host_key(sshd_.host(), sshd_.port());
    QCOMPARE(key, host_key_from_line(sshd_.host_key_line("ed25519")));
    QCOMPARE(key.type_name(), QString("ssh-ed25519"));
}

void SshClientTest::fetch_failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("refused") << "refused" << "Could not connect to 127.0.0.1 port %1: Connection refused";
    QTest::newRow("silent") << "silent" << "127.0.0.1 port %1 did not complete the SSH start within 8 seconds";
}

void SshClientTest::fetch_failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    // A closed listener frees the port, so a connect there is refused. An open one accepts but
    // never answers, which hits the 8-second start limit.
    LoopbackListener listener;
    QVERIFY(listener.listening());
    const int port = listener.port();
    // A port that nobody listens on refuses; a listener that never answers is silent.
    if (kind == "refused")
        listener.close();
    // Counted after the listener is set up, so only descriptors left by the fetch change the
    // count.
    const int descriptors = open_descriptors();
    QElapsedTimer timer;
    timer.start();
    const QString failure = failure_of([&] { fetch_host_key("127.0.0.1", port); });
    QCOMPARE(failure, expected.arg(port));
    QVERIFY2(timer.elapsed() < 30000, "the start time-out did not end the attempt");
    QCOMPARE(open_descriptors(), descriptors);
}

void SshClientTest::fetch_ends_on_a_name_that_never_resolves_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("expected");
    QTest::newRow("at the time limit") << "limit.stalled.invalid" << false
                                       << "Could not resolve limit.stalled.invalid within 3 seconds";
    QTest::newRow("when cancelled") << "cancel.stalled.invalid" << true << HOST_KEY_FETCH_CANCELLED;
}

void SshClientTest::fetch_ends_on_a_name_that_never_resolves()
{
    QFETCH(QString, host);
    QFETCH(bool, cancelled);
    QFETCH(QString, expected);
    // The resolver never answers for the name; the fetch, meant to run off the GUI thread, must
    // end by itself, or soon after it is told to.
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    if (cancelled) {
        // Waits until stalled_lookups_asked rises, meaning the fetch is now waiting on its lookup,
        // and only then cancels, so the cancel reaches a lookup already in progress.
        const int asked = stalled_lookups_asked();
        std::thread([cancel, asked] {
            while (stalled_lookups_asked() == asked)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            cancel->store(true);
        }).detach();
    }
    // result_within gives an empty optional if the fetch has not returned within a minute, so a
    // fetch that hangs fails the test instead of blocking it.
    const std::optional<QString> failure = result_within<QString>(
        [host, cancel] { return failure_of([&] { fetch_host_key(host, 22, *cancel, "ssh-ed25519"); }); },
        std::chrono::minutes(1));
    QVERIFY2(failure, "the fetch still waits for the name");
    QCOMPARE(*failure, expected);
}

void SshClientTest::login_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<bool>("in_memory");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ed25519 file") << "ed25519" << QString() << false << QString();
    QTest::newRow("rsa PKCS#1 file") << "rsa_pem" << QString() << false << QString();
    QTest::newRow("locked file, passphrase") << "rsa_pem_locked" << "open sesame" << false << QString();
    QTest::newRow("ed25519 text in memory") << "ed25519" << QString() << true << QString();
    QTest::newRow("rsa PKCS#1 text in memory") << "rsa_pem" << QString() << true << QString();
    const QString unreadable = "Cannot load the key file %1: it is not a private key the SSH client "
                               "can read, or its passphrase is wrong or missing";
    QTest::newRow("locked file, wrong passphrase") << "rsa_pem_locked" << "open" << false << unreadable;
    QTest::newRow("locked file, no passphrase") << "rsa_pem_locked" << QString() << false << unreadable;
    QTest::newRow("missing file") << "absent" << QString() << false << "Key file not found: %1";
    QTest::newRow("key not authorized") << "unauthorized" << QString() << false
                                        << "Authentication failed: the server refused the key";
}

void SshClientTest::login()
{
    QFETCH(QString, key);
    QFETCH(QString, passphrase);
    QFETCH(bool, in_memory);
    QFETCH(QString, expected);
    SshLogin login = key_login(key);
    // A null passphrase keeps the file login without one. "open" is not null, so it is passed and
    // must be rejected.
    if (!passphrase.isNull())
        login.means = SshKeyFile{key_path(key), passphrase};
    if (in_memory) {
        QFile file(key_path(key));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The in-memory rows replace the file login with a key parsed from the file's text.
        login.means = SshPrivateKey::from_pem(file.readAll());
    }
    SshClient client;
    client.load_host_keys(trusting_store_);
    QCOMPARE(failure_of([&] { client.connect(login); }),
             expected.contains("%1") ? expected.arg(key_path(key)) : expected);
}

void SshClientTest::password_login_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    const QString refused = "Authentication failed: the server refused the password";
    QTest::newRow("right") << SshdFixture::password() << QString();
    QTest::newRow("wrong") << SshdFixture::password() + "x" << refused;
    QTest::newRow("empty") << QString() << refused;
}

void SshClientTest::password_login()
{
    QFETCH(QString, password);
    QFETCH(QString, expected);
    if (!sshd_.has_password_user())
        QSKIP("password logins need a test account, which only root can make");
    SshLogin login = key_login("ed25519");
    login.username = sshd_.password_user();
    login.means = SshPassword{password};
    SshClient client;
    client.load_host_keys(trusting_store_);
    QCOMPARE(failure_of([&] { client.connect(login); }), expected);
}

void SshClientTest::agent_login_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("key_in_agent");
    QTest::addColumn<QString>("expected");
    QTest::newRow("allowed, key in agent") << true << true << QString();
    QTest::newRow("not allowed, key in agent")
        << false << true << "Authentication failed: the server refused the password";
    QTest::newRow("allowed, empty agent")
        << true << false
        << "Authentication failed: the server refused the agent's keys and the password";
}

void SshClientTest::agent_login()
{
    QFETCH(bool, allowed);
    QFETCH(bool, key_in_agent);
    QFETCH(QString, expected);
    SshAgentFixture agent;
    QVERIFY2(agent.start(), qPrintable(agent.error()));
    if (key_in_agent)
        QVERIFY2(agent.add_key(key_path("ed25519")), qPrintable(agent.error()));
    // The client finds the agent through SSH_AUTH_SOCK. It is unset before the compare because a
    // failed QCOMPARE returns at once and would leave the variable set.
    qputenv("SSH_AUTH_SOCK", agent.socket_path().toLocal8Bit());
    SshLogin login = key_login("ed25519");
    login.allow_agent = allowed;
    // The password is always wrong, so a login can succeed only through the agent.
    login.means = SshPassword{"not the password"};
    SshClient client;
    client.load_host_keys(trusting_store_);
    const QString failure = failure_of([&] { client.connect(login); });
    qunsetenv("SSH_AUTH_SOCK");
    QCOMPARE(failure, expected);
}

void SshClientTest::host_trust_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<bool>("foreign_key");
    QTest::addColumn<bool>("port_22_name");
    QTest::addColumn<QString>("expected");
    const QString untrusted = "The host key of [127.0.0.1]:%1 has not been trusted: the known "
                              "hosts file has no entry for it";
    // A bare host name, as used when port_22_name is set, does not match the fixture's port, so
    // that row expects the untrusted message.
    QTest::newRow("ed25519 stored") << QStringList{"ed25519"} << false << false << QString();
    // Only the stored types are offered, so the server presents the key that is known.
    QTest::newRow("only ecdsa stored") << QStringList{"ecdsa"} << false << false << QString();
    QTest::newRow("only rsa stored") << QStringList{"rsa"} << false << false << QString();
    QTest::newRow("no entry") << QStringList{} << false << false << untrusted;
    QTest::newRow("entry without the port") << QStringList{"ed25519"} << false << true << untrusted;
    QTest::newRow("other ed25519 key")
        << QStringList{"ed25519"} << true << false
        << "The ssh-ed25519 host key of [127.0.0.1]:%1 has changed; the connection is refused";
}

void SshClientTest::host_trust()
{
    QFETCH(QStringList, types);
    QFETCH(bool, foreign_key);
    QFETCH(bool, port_22_name);
    QFETCH(QString, expected);
    const QString name = port_22_name ? sshd_.host()
                                      : known_hosts_entry_name(sshd_.host(), sshd_.port());
    // The comment line and the correct key listed under another host must not make this host
    // trusted, as the "no entry" row checks.
    QStringList lines{"# a comment line", "other.example ssh-ed25519 " +
                                              sshd_.host_key_line("ed25519").section(' ', 1)};
    for (const QString& type : types) {
        QString line = sshd_.host_key_line(type);
        if (foreign_key) {
            QFile pub(key_path("unauthorized") + ".pub");
            QVERIFY(pub.open(QIODevice::ReadOnly));
            // Puts the unauthorized public key under the server's name, so the presented key
            // differs and the connection is refused as changed.
            line = key_tools::without_comment(QString::fromUtf8(pub.readAll()));
        }
        lines << name + " " + line;
    }
    const QString path = write_known_hosts(lines);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    SshClient client;
    client.load_host_keys(path);
    QCOMPARE(failure_of([&] { client.connect(key_login("ed25519")); }),
             expected.isEmpty() ? expected : expected.arg(sshd_.port()));
    // Reread from the start: the known hosts file must come out byte for byte unchanged.
    file.seek(0);
    QCOMPARE(file.readAll(), before);
}

void SshClientTest::missing_known_hosts_fails()
{
    const QString path = keys_.filePath("no_such_known_hosts");
    SshClient client;
    QCOMPARE(failure_of([&] { client.load_host_keys(path); }),
             "Cannot read the known hosts file " + path + ": No such file or directory");
    // A failed load must not create the file.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(failure_of([&] { client.connect(key_login("ed25519")); }),
             QString("No known hosts file was loaded"));
}

void SshClientTest::shell_runs_and_resizes()
{
    std::unique_ptr<SshClient> client = connected_client();
    // Opened with 120 columns and 36 rows; stty size prints rows first, hence "36 120".
    std::shared_ptr<SshChannel> shell = client->open_shell("xterm-256color", 120, 36);
    QVERIFY(!shell->closed());
    make_quiet(*shell);
    const QByteArray command = "stty size; echo \"term=$TERM\"; echo first-$((1+1))\n";
    QCOMPARE(shell->write(command), command.size());
    QCOMPARE(read_until(*shell, "first-2\r\n"), QByteArray("36 120\r\nterm=xterm-256color\r\nfirst-2\r\n"));
    // After resizing to 100 columns and 30 rows, stty size must report "30 100".
    shell->resize(100, 30);
    shell->write("stty size; echo second-$((1+1))\n");
    QCOMPARE(read_until(*shell, "second-2\r\n"), QByteArray("30 100\r\nsecond-2\r\n"));
    // Output written just before the shell ends is still read before the channel counts as
    // closed.
    shell->write("printf 'last-words\\n'; exit\n");
    // The marker never arrives, so the read runs until the channel closes, and the last line must
    // still be among the output.
    QCOMPARE(read_until(*shell, "never shown"), QByteArray("last-words\r\n"));
    QVERIFY(shell->closed());
    QVERIFY(!shell->data_ready());
    QCOMPARE(shell->read(), QByteArray());
    // The end of the server's output comes before its close of the channel, and a write in
    // between is still taken: writes fail once the close has come, which a look for data reads in.
    QString failure;
    QElapsedTimer waited;
    waited.start();
    // Writes until one fails, for up to 10 s. The data_ready call on each pass is what takes in
    // the server's close, after which a write fails with the channel-closed message.
    while (failure.isEmpty() && waited.elapsed() < 10000) {
        QVERIFY(!shell->data_ready());
        failure = failure_of([&] { shell->write("echo\n"); });
    }
    QCOMPARE(failure, QString("The SSH channel is closed"));
}

void SshClientTest::close_ends_a_waiting_read_data()
{
    QTest::addColumn<bool>("close_client");
    QTest::newRow("channel closed") << false;
    QTest::newRow("client closed") << true;
}

void SshClientTest::close_ends_a_waiting_read()
{
    QFETCH(bool, close_client);
    std::unique_ptr<SshClient> client = connected_client();
    std::shared_ptr<SshChannel> shell = client->open_shell("xterm-256color", 120, 36);
    make_quiet(*shell);
    // The reader waits for output that never comes, until the other thread closes.
    std::atomic<bool> returned{false};
    QByteArray received = "not read";
    std::thread reader([&] {
        received = shell->read();
        returned = true;
    });
    // 300 ms gives the reader time to block inside read; `waited` records that it had not returned
    // by then.
    QThread::msleep(300);
    const bool waited = !returned;
    if (close_client)
        client->close();
    else
        shell->close();
    QElapsedTimer timer;
    timer.start();
    while (!returned && timer.elapsed() < 20000)
        QThread::msleep(10);
    const bool finished = returned;
    // Joined once it has returned. Otherwise it is detached, so the test can report the failure
    // instead of blocking in join.
    if (finished)
        reader.join();
    else
        reader.detach();
    QVERIFY2(finished, "the read did not return after the close");
    QVERIFY(waited);
    QCOMPARE(received, QByteArray());
    QVERIFY(shell->closed());
}

void SshClientTest::keep_alive_after_idle_time()
{
    std::unique_ptr<SshClient> client = connected_client();
    client->set_keep_alive(std::chrono::seconds(1));
    std::shared_ptr<SshChannel> shell = client->open_shell("xterm-256color", 120, 36);
    make_quiet(*shell);
    // Counts the keep-alive messages sshd logged as received.
    const auto sent = [&] { return sshd_.log().count("Received SSH2_MSG_IGNORE"); };
    const int before = sent();
    // Polled without traffic for three and a half intervals, as the worker polls.
    QElapsedTimer timer;
    timer.start();
    // 3.5 s without traffic at a 1 s interval, polling every 20 ms, should send one message at
    // each of 1, 2 and 3 s.
    while (timer.elapsed() < 3500) {
        QVERIFY(!shell->data_ready());
        QThread::msleep(20);
    }
    QElapsedTimer waiting;
    waiting.start();
    // Waits up to 10 s for at least two messages to reach the log.
    while (sent() < before + 2 && waiting.elapsed() < 10000)
        QThread::msleep(50);
    // Three when the polls come on time; a loaded machine may delay one past the end.
    QVERIFY2(sent() >= before + 2 && sent() <= before + 3, qPrintable(QString::number(sent() - before)));
}

void SshClientTest::connections_are_closed()
{
    const int descriptors = open_descriptors();
    fetch_host_key(sshd_.host(), sshd_.port());
    QCOMPARE(open_descriptors(), descriptors);
    {
        std::unique_ptr<SshClient> client = connected_client();
        std::shared_ptr<SshChannel> shell = client->open_shell("xterm-256color", 120, 36);
        // An open shell holds at least one descriptor, and close must release every descriptor the
        // client opened.
        QVERIFY(open_descriptors() > descriptors);
        client->close();
        QCOMPARE(open_descriptors(), descriptors);
    }
    SshClient refused;
    refused.load_host_keys(trusting_store_);
    // A refused login must leave no descriptor open either.
    failure_of([&] { refused.connect(key_login("unauthorized")); });
    QCOMPARE(open_descriptors(), descriptors);
}

KESTRUNE_GUILESS_TEST_MAIN(SshClientTest)
#include "test_ssh_client.moc"
