/*
 * Integration tests that run SshWorker against a real sshd from the SshSessionSetup fixture,
 * checking logins, host-key refusals, locale forwarding, how a session ends, UTF-8 decoding of
 * output, and large pastes. Each test builds a worker from a connection profile and attaches a
 * Recorder that collects the worker's state texts and output on the test thread. It then starts
 * the thread, types shell commands with send, and polls the recorded output while the event loop
 * runs. Markers are made by shell arithmetic or printf, so the echo of the typed command never
 * matches them. The fixture's sshd and known hosts file are shared by all tests; init re-trusts
 * the server's port before each test, and cleanup stops the worker and clears SSH_AUTH_SOCK.
 */
#include "ssh/known_hosts.h"
#include "ssh/ssh_worker.h"
#include "support/held_relay.h"
#include "support/loopback_listener.h"
#include "support/ssh_session_setup.h"
#include "support/sshd_fixture.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Upper bound for every wait on a connect, a marker or the thread's end, so a stuck server fails a
// test by timeout instead of hanging the run.
const int LONG_WAIT_MS = 60000;

// Everything one worker reported, in the order it arrived on this thread.
class Recorder : public QObject {
public:
    // Each lambda has the recorder as its context object, so a signal emitted from the worker's
    // own thread is queued and handled only when this thread's event loop turns; this is why the
    // tests wait with qWait rather than sleeping.
    explicit Recorder(SshWorker& worker)
    {
        // State texts and the "finished" marker share one list, so tests can compare a whole
        // sequence such as Connected, SSH session closed, finished.
        connect(&worker, &SshWorker::state, this, [this](const QString& text) { events << text; });
        // pieces keeps each output chunk as delivered, so a test can see where reads were split;
        // output is their concatenation and is what markers are searched in.
        connect(&worker, &SshWorker::output, this, [this](const QString& text) {
            pieces << text;
            output += text;
        });
        connect(&worker, &QThread::finished, this, [this] { events << "finished"; });
    }
    // True once the thread's finished signal has been delivered here, which is after the last
    // state report has been recorded.
    bool finished() const { return events.contains("finished"); }

    QStringList events;
    QStringList pieces;
    QString output;
};

// Lets the event loop run until `condition` holds or `milliseconds` pass.
bool wait_for(const std::function<bool()>& condition, int milliseconds = LONG_WAIT_MS)
{
    // Polls every 20 ms while processing events, and checks the condition once more after the
    // deadline, so a condition that became true during the last wait still counts; with the
    // default 60000 ms that is about 3000 polls.
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(20);
    return condition();
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a removed known hosts file compares equal
    // before and after a run.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Qt Test runs each *_data slot before its test and runs the test once per row; init and cleanup
// wrap every row.
class SshWorkerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void logs_in_data();
    void logs_in();
    void refused_before_logging_in_data();
    void refused_before_logging_in();
    void exit_ends_without_error();
    void locale_goes_with_the_shell_request_data();
    void locale_goes_with_the_shell_request();
    void tells_how_it_ended_data();
    void tells_how_it_ended();
    void input_before_the_shell_opens_is_dropped();
    void character_split_across_reads();
    void unfinished_character_at_the_end();
    void long_paste_is_written_whole();
    void paste_waits_for_a_reader_that_pauses();
    void paste_of_16_mib_arrives_byte_exact();
    void paste_into_a_busy_line_mode_shell();
    void interrupted_paste_is_reported_data();
    void interrupted_paste_is_reported();
    void ctrl_c_stops_a_flood_at_once();
    void stop_does_not_cut_a_connect_short();
    void stop_ends_the_read_loop();

private:
    // Starts a worker for `c` and waits for its first report.
    void start(const ConnectionPtr& c, const QString& secret);
    // True if the marker appeared; false if the worker finished or the wait timed out without it.
    bool wait_for_output(const QString& marker);
    // Types `setup`, then `reader` behind a marker that the shell prints once `setup` has run,
    // and waits for the marker: from then on what is sent goes to the reader.
    bool start_reader(const QString& setup, const QString& reader);
    bool wait_until_finished();

    // Shared by all tests: started once in initTestCase and holding the server, the keys, the
    // known hosts file and the connection profiles.
    SshSessionSetup setup_;
    // Replaced by each test and released in cleanup.
    std::unique_ptr<SshWorker> worker_;
    std::unique_ptr<Recorder> recorder_;
};

void SshWorkerTest::initTestCase()
{
    // If the fixture cannot start, the whole run fails with the fixture's error.
    QVERIFY2(setup_.start(), qPrintable(setup_.error()));
    // Without this, an agent from the environment running the tests could be offered; only tests
    // that start their own agent set the variable.
    qunsetenv("SSH_AUTH_SOCK");
}

void SshWorkerTest::init()
{
    // Some tests rewrite or remove the known hosts file, or restart the server, so each test
    // starts with an entry for the server's current port.
    setup_.trust({setup_.sshd.port()});
    // refused_before_logging_in checks through dialogs::script::asked that no dialog was raised
    // during the test.
    dialogs::script::begin();
}

void SshWorkerTest::cleanup()
{
    if (worker_) {
        // The thread is stopped and waited for before the QThread object is destroyed, because
        // destroying a running QThread is fatal.
        worker_->stop();
        worker_->wait(LONG_WAIT_MS);
    }
    // The recorder is reset before the worker.
    recorder_.reset();
    worker_.reset();
    // Undoes what logs_in sets for its own agent.
    qunsetenv("SSH_AUTH_SOCK");
    dialogs::script::end();
}

void SshWorkerTest::start(const ConnectionPtr& c, const QString& secret)
{
    // The recorder is connected before start, so even an immediate failure report is caught.
    worker_ = std::make_unique<SshWorker>(*c, secret);
    recorder_ = std::make_unique<Recorder>(*worker_);
    worker_->start();
    // The first event is either "Connected" or an "SSH error: " text.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder_->events.isEmpty(), LONG_WAIT_MS);
}

bool SshWorkerTest::wait_for_output(const QString& marker)
{
    // Only what came since the last look is searched: a paste's echo runs to megabytes.
    int from = 0;
    // After a miss, the search start moves to marker.size() characters before the end, so a marker
    // split across two chunks is still found, while megabytes of paste echo are not searched
    // again; with 1000000 characters and the 6-character "rea2dy" the next search starts at
    // 999994.
    const auto seen = [&] {
        if (recorder_->output.indexOf(marker, from) >= 0)
            return true;
        from = std::max(0, int(recorder_->output.size()) - int(marker.size()));
        return false;
    };
    // The wait also ends when the worker finishes, so a session that ended early does not cost the
    // full timeout.
    wait_for([&] { return seen() || recorder_->finished(); });
    // The whole output is checked again, since the loop may have stopped because the worker
    // finished.
    return recorder_->output.contains(marker);
}

bool SshWorkerTest::start_reader(const QString& setup, const QString& reader)
{
    // The command's echo shows "rea$((1+1))dy" literally, and only the shell prints "rea2dy", so
    // the marker proves that setup has run and the reader comes next on the same line.
    worker_->send(setup + "; echo rea$((1+1))dy; " + reader + "\n");
    return wait_for_output("rea2dy");
}

bool SshWorkerTest::wait_until_finished()
{
    return wait_for([&] { return recorder_->finished(); });
}

void SshWorkerTest::logs_in_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("agent_allowed");
    QTest::addColumn<bool>("key_in_agent");
    QTest::addColumn<QString>("first_report");
    const QString password = SshdFixture::password();
    const QString key_pass = SshSessionSetup::key_passphrase();
    const QString ppk_pass = SshSessionSetup::ppk_passphrase();
    // Expected when the password is tried and refused.
    const QString refused = "SSH error: Authentication failed: the server refused the password";
    // %1 is replaced in logs_in by the full path of the row's key.
    const QString unreadable = "SSH error: Cannot load the key file %1: it is not a private key the SSH "
                               "client can read, or its passphrase is wrong or missing";
    // An empty key name logs in by password, as the password account unless the agent's key is
    // to be used: only the account the tests run as can read the server's authorized keys.
    QTest::newRow("password") << "" << password << false << false << "Connected";
    QTest::newRow("wrong password") << "" << password + "x" << false << false << refused;
    QTest::newRow("empty password is offered") << "" << "" << false << false << refused;
    QTest::newRow("key file, no passphrase") << "id_ed25519" << "" << false << false << "Connected";
    QTest::newRow("key file, passphrase") << "locked_ed25519" << key_pass << false << false << "Connected";
    QTest::newRow("key file, wrong passphrase") << "locked_ed25519" << "open" << false << false << unreadable;
    QTest::newRow("locked key file, empty secret") << "locked_ed25519" << "" << false << false << unreadable;
    QTest::newRow(".pem file to the client") << "rsa_key.pem" << "" << false << false << "Connected";
    QTest::newRow("PPK file named .key to the client") << "ppk_as.key" << ppk_pass << false << false << unreadable;
    QTest::newRow("PPK RSA") << "rsa.ppk" << ppk_pass << false << false << "Connected";
    QTest::newRow("PPK Ed25519, upper-case .PPK") << "ed25519.PPK" << ppk_pass << false << false << "Connected";
    QTest::newRow("PPK, wrong passphrase")
        << "ed25519.PPK" << "ppk" << false << false << "SSH error: Incorrect PPK passphrase or damaged key";
    // The agent is allowed but holds no key, and the password is still tried and accepted.
    QTest::newRow("agent with the password also offered") << "" << password << true << false << "Connected";
    // The agent's key logs in, so the wrong password is never needed.
    QTest::newRow("agent key, wrong password") << "" << "wrong" << true << true << "Connected";
    // The key sits in the agent, but the profile forbids the agent, so only the wrong password is
    // tried.
    QTest::newRow("agent not allowed") << "" << "wrong" << false << true << refused;
    QTest::newRow("empty agent, wrong password")
        << "" << "wrong" << true << false
        << "SSH error: Authentication failed: the server refused the agent's keys and the password";
    // With a key file named, the agent's keys are not offered even though allowed, and the server
    // refuses the stranger key.
    QTest::newRow("agent unused with a key path")
        << "stranger" << "" << true << true << "SSH error: Authentication failed: the server refused the key";
}

void SshWorkerTest::logs_in()
{
    QFETCH(QString, key);
    QFETCH(QString, secret);
    QFETCH(bool, agent_allowed);
    QFETCH(bool, key_in_agent);
    QFETCH(QString, first_report);
    // Only a row with neither a key file nor an agent key logs in as the password account; every
    // other row uses the key account.
    const bool password_account = key.isEmpty() && !key_in_agent;
    if (password_account && !setup_.sshd.has_password_user())
        QSKIP("password logins need a test account, which only root can make");
    // The agent lives for the whole test and is started only when a row allows it or needs it to
    // hold a key.
    SshAgentFixture agent;
    if (agent_allowed || key_in_agent) {
        QVERIFY2(agent.start(), qPrintable(agent.error()));
        if (key_in_agent)
            QVERIFY2(agent.add_key(setup_.key("id_ed25519")), qPrintable(agent.error()));
        // Points the worker at this test's agent; cleanup unsets it again.
        qputenv("SSH_AUTH_SOCK", agent.socket_path().toLocal8Bit());
    }
    ConnectionPtr c = setup_.profile(key);
    c->ssh_agent = agent_allowed;
    if (!password_account)
        c->username = setup_.sshd.key_user();
    start(c, secret);
    // On a successful login, "Connected" must be the only event so far, and typing exit ends the
    // shell normally.
    if (first_report == "Connected") {
        QCOMPARE(recorder_->events.join(" | "), QString("Connected"));
        worker_->send("exit\n");
    }
    QVERIFY(wait_until_finished());
    // Only the unreadable-key text has a %1 to fill.
    const QString expected = first_report.contains("%1") ? first_report.arg(setup_.key(key)) : first_report;
    // Every row, successful or not, ends with the session-closed report and the thread's end right
    // after its first report.
    QCOMPARE(recorder_->events, QStringList({expected, "SSH session closed", "finished"}));
    // The secret is emptied once the session is over, whatever the outcome.
    QCOMPARE(worker_->secret, QString());
}

void SshWorkerTest::refused_before_logging_in_data()
{
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no entry for the server")
        << "no entry"
        << "SSH error: The host key of [127.0.0.1]:%1 has not been trusted: the known hosts file has no entry for it";
    QTest::newRow("host key changed")
        << "changed" << "SSH error: The ssh-ed25519 host key of [127.0.0.1]:%1 has changed; the connection is refused";
    QTest::newRow("no known_hosts file")
        << "no file" << "SSH error: Cannot read the known hosts file %2: No such file or directory";
    QTest::newRow("connection refused")
        << "refused" << "SSH error: Could not connect to 127.0.0.1 port %1: Connection refused";
}

void SshWorkerTest::refused_before_logging_in()
{
    QFETCH(QString, case_name);
    QFETCH(QString, expected);
    int port = setup_.sshd.port();
    if (case_name == "no entry") {
        // Trusts only the neighbouring port, so the file exists but has no entry for the server's
        // port.
        setup_.trust({port + 1});
    } else if (case_name == "changed") {
        // The server is named with its real address and port but given the stranger key's public
        // half, so the key it presents no longer matches.
        QFile stranger(setup_.key("stranger") + ".pub");
        QVERIFY(stranger.open(QIODevice::ReadOnly));
        QFile file(known_hosts_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(known_hosts_entry_name(setup_.sshd.host(), port).toUtf8() + " " +
                   stranger.readAll().trimmed() + "\n");
    } else if (case_name == "no file") {
        QVERIFY(QFile::remove(known_hosts_path()));
    } else {
        // A listener is opened and closed to get a port that nothing listens on; trusting it keeps
        // the known hosts file in place, so only the connect itself fails.
        LoopbackListener closed;
        port = closed.port();
        closed.close();
        setup_.trust({port});
    }
    // Snapshot for checking that the run leaves the known hosts file unchanged.
    const QByteArray before = file_bytes(known_hosts_path());
    start(setup_.profile_at(port, "id_ed25519"), "");
    QVERIFY(wait_until_finished());
    // %1 becomes the port actually used and %2 the path of the known hosts file.
    QCOMPARE(recorder_->events,
             QStringList({QString(expected).replace("%1", QString::number(port)).replace("%2", known_hosts_path()),
                          "SSH session closed", "finished"}));
    // Nothing is ever added to the store, and nothing asked.
    QVERIFY(dialogs::script::asked().empty());
    QCOMPARE(file_bytes(known_hosts_path()), before);
    // The removed file must not be created again.
    QCOMPARE(QFile::exists(known_hosts_path()), case_name != "no file");
}

void SshWorkerTest::exit_ends_without_error()
{
    // A passphrase-locked key file, unlocked by the secret.
    start(setup_.profile("locked_ed25519"), SshSessionSetup::key_passphrase());
    QCOMPARE(recorder_->events, QStringList({"Connected"}));
    worker_->send("echo before-$((6*7)); exit\n");
    QVERIFY(wait_until_finished());
    QCOMPARE(recorder_->events, QStringList({"Connected", "SSH session closed", "finished"}));
    // The server side is a terminal, so lines come back ending in CR LF.
    QVERIFY(recorder_->output.contains("before-42\r\n"));
    QCOMPARE(worker_->secret, QString());
    // Whatever comes after the end goes nowhere and fails nothing.
    worker_->send("echo too late\n");
    worker_->resize_terminal(80, 24);
    worker_->stop();
}

void SshWorkerTest::locale_goes_with_the_shell_request_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("server_accepts");
    QTest::addColumn<QString>("shell_sees");
    QTest::newRow("LANG and an LC_ variable")
        << QStringList{"LANG=de_DE.UTF-8", "LC_TIME=en_GB.UTF-8"} << true << "[de_DE.UTF-8][en_GB.UTF-8][]";
    QTest::newRow("no LANG: UTF-8 all the same") << QStringList{} << true << "[C.UTF-8][][]";
    QTest::newRow("LC_ALL alone") << QStringList{"LC_ALL=fr_FR.UTF-8"} << true << "[C.UTF-8][][fr_FR.UTF-8]";
    QTest::newRow("empty LANG counts as unset") << QStringList{"LANG="} << true << "[C.UTF-8][][]";
    QTest::newRow("a server that takes none") << QStringList{"LANG=de_DE.UTF-8"} << false << "[][][]";
}

void SshWorkerTest::locale_goes_with_the_shell_request()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, server_accepts);
    QFETCH(QString, shell_sees);
    // The program's own locale, replaced for this test and put back after it.
    QMap<QByteArray, QByteArray> saved;
    // Every LANG and LC_ variable of the process is saved and removed, so a row sees only its own
    // environment.
    for (const QString& name : QProcessEnvironment::systemEnvironment().keys()) {
        if (name == "LANG" || name.startsWith("LC_")) {
            saved.insert(name.toUtf8(), qgetenv(qPrintable(name)));
            qunsetenv(qPrintable(name));
        }
    }
    // section splits at the first '=', so "LANG=" sets LANG to an empty value.
    for (const QString& variable : environment)
        qputenv(qPrintable(variable.section('=', 0, 0)), variable.section('=', 1).toUtf8());
    // Scope guards run in reverse order: the server is restored first, then this environment, even
    // when a check fails early.
    const auto restore = qScopeGuard([&] {
        for (const QString& variable : environment)
            qunsetenv(qPrintable(variable.section('=', 0, 0)));
        for (auto it = saved.begin(); it != saved.end(); ++it)
            qputenv(it.key().constData(), it.value());
    });
    if (!server_accepts) {
        // For the refusing row, the server is restarted so that it accepts no locale variables,
        // and its port is trusted again afterwards.
        setup_.sshd.stop();
        setup_.sshd.set_accept_locale(false);
        QVERIFY2(setup_.sshd.start(), qPrintable(setup_.sshd.error()));
        setup_.trust({setup_.sshd.port()});
    }
    const auto accept_again = qScopeGuard([&] {
        if (server_accepts)
            return;
        setup_.sshd.stop();
        setup_.sshd.set_accept_locale(true);
        setup_.sshd.start();
    });
    start(setup_.profile("id_ed25519"), "");
    QCOMPARE(recorder_->events, QStringList({"Connected"}));
    worker_->send("echo \"locale-$((6*7))[$LANG][$LC_TIME][$LC_ALL]\"\n");
    // The echo of the typed command has "$((6*7))", not "42", so only the shell's output matches;
    // the capture stops at the line's end.
    const QRegularExpression printed("locale-42(\\[[^\r]*\\])\r\n");
    QVERIFY2(wait_for([&] { return printed.match(recorder_->output).hasMatch(); }),
             qPrintable(recorder_->output));
    const QRegularExpressionMatch match = printed.match(recorder_->output);
    QCOMPARE(match.captured(1), shell_sees);
}

void SshWorkerTest::tells_how_it_ended_data()
{
    using End = SshWorker::End;
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("error");
    // The shell's own end is told by the server (an exit status, or the signal that ended it);
    // a killed sshd, the session's process on the server, tells nothing.
    QTest::newRow("exit") << "id_ed25519" << "" << "exit" << int(End::SHELL_ENDED) << false;
    QTest::newRow("logout") << "id_ed25519" << "" << "logout" << int(End::SHELL_ENDED) << false;
    QTest::newRow("a failing last command") << "id_ed25519" << "" << "exec false" << int(End::SHELL_ENDED) << false;
    QTest::newRow("the shell killed") << "id_ed25519" << "" << "kill -9 $$" << int(End::SHELL_ENDED) << false;
    // Killing the shell's parent, the session's sshd process, drops the connection without any
    // exit status.
    QTest::newRow("sshd killed") << "id_ed25519" << "" << "kill -9 $PPID" << int(End::CONNECTION_LOST) << true;
    QTest::newRow("stopped") << "id_ed25519" << "" << "" << int(End::STOPPED) << false;
    QTest::newRow("password refused") << "" << "wrong" << "" << int(End::PASSWORD_REFUSED) << true;
    QTest::newRow("key refused") << "stranger" << "" << "" << int(End::FAILED) << true;
    QTest::newRow("key not readable with that passphrase")
        << "locked_ed25519" << "wrong" << "" << int(End::FAILED) << true;
}

void SshWorkerTest::tells_how_it_ended()
{
    QFETCH(QString, key);
    QFETCH(QString, secret);
    QFETCH(QString, typed);
    QFETCH(int, end);
    QFETCH(bool, error);
    if (key.isEmpty() && !setup_.sshd.has_password_user())
        QSKIP("password logins need a test account, which only root can make");
    start(setup_.profile(key), secret);
    // Only a connected session is typed into or stopped; failed logins end by themselves.
    if (recorder_->events.first() == "Connected") {
        if (typed.isEmpty())
            worker_->stop();
        else
            worker_->send(typed + "\n");
    }
    QVERIFY(wait_until_finished());
    QCOMPARE(int(worker_->end()), end);
    const QStringList events = recorder_->events;
    // Exactly one error report for error rows and none for the others.
    QCOMPARE(events.filter(QRegularExpression("^SSH error: ")).size(), error ? 1 : 0);
    // Whatever the cause, the last two events are always the session-closed report and the
    // thread's end.
    QCOMPARE(events.mid(events.size() - 2), QStringList({"SSH session closed", "finished"}));
}

void SshWorkerTest::input_before_the_shell_opens_is_dropped()
{
    ConnectionPtr c = setup_.profile("id_ed25519");
    worker_ = std::make_unique<SshWorker>(*c, "");
    recorder_ = std::make_unique<Recorder>(*worker_);
    // Both calls come before start, while no shell exists yet.
    worker_->send("echo early-$((6*7))\n");
    worker_->resize_terminal(80, 24);
    worker_->start();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder_->events.isEmpty(), LONG_WAIT_MS);
    QCOMPARE(recorder_->events, QStringList({"Connected"}));
    worker_->send("stty size; echo late-$((6*7))\n");
    QVERIFY(wait_for_output("late-42"));
    // Keystrokes sent before the shell opens are dropped; the newest size is kept for it.
    QVERIFY2(recorder_->output.contains("24 80\r\nlate-42"), qPrintable(recorder_->output));
    QVERIFY(!recorder_->output.contains("early-42"));
    // A resize of an open session takes effect at once: stty then prints "30 100".
    worker_->resize_terminal(100, 30);
    worker_->send("stty size; echo again-$((6*7))\n");
    QVERIFY(wait_for_output("again-42"));
    QVERIFY2(recorder_->output.contains("30 100\r\nagain-42"), qPrintable(recorder_->output));
}

void SshWorkerTest::character_split_across_reads()
{
    start(setup_.profile("id_ed25519"), "");
    // The shell prints the first byte of "€" (E2 82 AC) and waits for a line before the rest, so
    // the two parts come in separate reads. The markers are made by the shell, so the echo of
    // the typed command does not contain them.
    worker_->send("stty -echo; printf 'be%sfore:\\342' ''; read x; printf '\\202\\254 af%ster\\n' ''\n");
    QVERIFY(wait_for_output("before:"));
    worker_->send("\n");
    QVERIFY(wait_for_output("after"));
    QVERIFY2(recorder_->output.contains("before:€ after\r\n"), qPrintable(recorder_->output));
    // No replacement character means the lone E2 byte was held until its other two bytes arrived.
    QVERIFY(!recorder_->output.contains(QChar(QChar::ReplacementCharacter)));
    // Finds the chunk that ends with "before:"; the next chunk must start with the whole "€", so
    // the held byte was joined to the following read.
    int first = 0;
    while (first < recorder_->pieces.size() && !recorder_->pieces[first].endsWith("before:"))
        ++first;
    QVERIFY2(first < recorder_->pieces.size(), "the first part did not end a read");
    QVERIFY(recorder_->pieces.value(first + 1).startsWith("€"));
}

void SshWorkerTest::unfinished_character_at_the_end()
{
    start(setup_.profile("id_ed25519"), "");
    // exec makes printf the session's last process, so its output ends in the middle of a
    // character.
    worker_->send("exec printf 'la%sst:\\342' ''\n");
    QVERIFY(wait_until_finished());
    // The unfinished byte at the end becomes one replacement character.
    QVERIFY2(recorder_->output.endsWith(QString("last:") + QChar(QChar::ReplacementCharacter)),
             qPrintable(recorder_->output));
    QCOMPARE(recorder_->events, QStringList({"Connected", "SSH session closed", "finished"}));
}

void SshWorkerTest::long_paste_is_written_whole()
{
    start(setup_.profile("id_ed25519"), "");
    // A raw terminal hands every pasted byte straight to the reader, without echo.
    QVERIFY(start_reader("stty raw -echo", "head -c 3000000 | wc -c; stty sane; echo pa$((2+2))ste"));
    // Three megabytes: more than the server's channel window takes in one write.
    const QString line = QString(99, QChar('x')) + "\n";
    worker_->send(line.repeated(30000));
    QVERIFY2(wait_for_output("pa4ste"),
             qPrintable(recorder_->events.join(" | ") + "\n" + recorder_->output.right(300)));
    // wc prints while the terminal is still raw, so its line ends in a bare "\n", not "\r\n".
    QVERIFY2(recorder_->output.contains("3000000\npa4ste"), qPrintable(recorder_->output.right(200)));
}

void SshWorkerTest::paste_waits_for_a_reader_that_pauses()
{
    start(setup_.profile("id_ed25519"), "");
    QTemporaryDir dir;
    const QString gate = dir.filePath("gate");
    // The reader takes nothing until the test opens the gate, which it can only do once send has
    // returned: the paste is written by the connection's own thread, not by the caller.
    QVERIFY(start_reader("stty raw -echo", QString("until [ -e '%1' ]; do sleep 0.1; done; head -c 3000000 | wc -c; "
                                                   "head -c 3; echo; stty sane; echo pa$((2+2))ste")
                                               .arg(gate)));
    const QString line = QString(99, QChar('x')) + "\n";
    worker_->send(line.repeated(30000));
    // Keys typed during the paste go after it, in order.
    for (const char* key : {"X", "Y", "Z"})
        worker_->send(key);
    // Longer than any writer should give up after on a server that takes nothing.
    QTest::qWait(6000);
    // Creating the file opens the gate.
    QVERIFY(QFile(gate).open(QIODevice::WriteOnly));
    QVERIFY2(wait_for_output("pa4ste"), qPrintable(recorder_->events.join(" | ") + "\n" + recorder_->output.right(300)));
    QVERIFY2(recorder_->output.contains("3000000\nXYZ\npa4ste"), qPrintable(recorder_->output.right(200)));
    // No error was reported: the write waited for the reader instead of giving up.
    QCOMPARE(recorder_->events, QStringList({"Connected"}));
}

void SshWorkerTest::paste_of_16_mib_arrives_byte_exact()
{
    start(setup_.profile("id_ed25519"), "");
    QTemporaryDir dir;
    const QString path = dir.filePath("pasted");
    const int size = 16 * 1024 * 1024;
    QByteArray text(size, Qt::Uninitialized);
    // Every 61st byte is a newline and the rest are printable ASCII from ' ' to '~'; for i = 61,
    // 61*7919/61 = 7919, 7919 % 95 = 34, giving 'B'. The product is taken in qint64 because i*7919
    // exceeds int range. Being ASCII, the text has the same bytes in Latin-1 and UTF-8.
    for (int i = 0; i < size; ++i)
        text[i] = i % 61 == 60 ? '\n' : char(' ' + (qint64(i) * 7919 / 61) % 95);
    QVERIFY(start_reader("stty raw -echo", QString("head -c %1 > '%2'; stty sane; echo wr$((2+2))te").arg(size).arg(path)));
    worker_->send(QString::fromLatin1(text));
    QVERIFY2(wait_for_output("wr4te"), qPrintable(recorder_->events.join(" | ")));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll() == text);
    QCOMPARE(recorder_->events, QStringList({"Connected"}));
}

void SshWorkerTest::paste_into_a_busy_line_mode_shell()
{
    start(setup_.profile("id_ed25519"), "");
    // The terminal echoes every line while the paste is still being written: the session reads
    // and writes at once for the whole paste. The kernel drops echoes that the terminal has no
    // room for while this side is behind, so the count is found by a label of its own.
    QVERIFY(start_reader("stty sane", "wc -l | sed 's/^/counted /'"));
    // 131072 lines of 128 bytes each, 16 MiB in all.
    const int lines = 16 * 1024 * 1024 / 128;
    const QString line = QString(127, QChar('y')) + "\n";
    // Ctrl+D at the start of a line ends wc's input, and the next line is then run by the shell.
    worker_->send(line.repeated(lines) + QString("\x04") + "echo do$((2+2))ne\n");
    QVERIFY2(wait_for_output("do4ne"), qPrintable(recorder_->events.join(" | ")));
    const QRegularExpressionMatch counted = QRegularExpression("counted (\\d+)\r\n").match(recorder_->output);
    QVERIFY2(counted.hasMatch(), qPrintable(recorder_->output.right(300)));
    // The label comes from sed, so the count is read from wc's output even if echoes of pasted
    // lines were dropped.
    QCOMPARE(counted.captured(1).toInt(), lines);
    QCOMPARE(recorder_->events, QStringList({"Connected"}));
}

void SshWorkerTest::interrupted_paste_is_reported_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("the shell ends") << false;
    QTest::newRow("the user disconnects") << true;
}

void SshWorkerTest::interrupted_paste_is_reported()
{
    QFETCH(bool, stop);
    start(setup_.profile("id_ed25519"), "");
    // Collected by a connection whose context is the recorder, so the lambda runs on this thread.
    QList<QPair<qint64, qint64>> reports;
    connect(worker_.get(), &SshWorker::paste_interrupted, recorder_.get(),
            [&](qint64 sent, qint64 total) { reports.append({sent, total}); });
    // In the stop row the reader sleeps and takes nothing; in the other, it reads 1000 bytes and
    // the shell then exits while the rest of the paste is still unsent.
    QVERIFY(start_reader("stty raw -echo", stop ? QString("sleep 600")
                                                 : QString("head -c 1000 > /dev/null; echo re$((2+2))ad; exec true")));
    // The paste and the five typed characters make the reported total: 3000000 + 5 = 3000005.
    worker_->send(QString(3000000, QChar('p')));
    worker_->send("typed");
    if (stop) {
        QTest::qWait(500);
        worker_->stop();
    }
    QVERIFY(wait_until_finished());
    QCOMPARE(recorder_->events, QStringList({"Connected", "SSH session closed", "finished"}));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].second, qint64(3000005));
    // At least what the reader took (any byte at all when stopped), and less than the paste alone.
    QVERIFY2(reports[0].first >= (stop ? 1 : 1000) && reports[0].first < 3000000,
             qPrintable(QString::number(reports[0].first)));
    if (!stop)
        QVERIFY(recorder_->output.contains("re4ad"));
}

void SshWorkerTest::ctrl_c_stops_a_flood_at_once()
{
    start(setup_.profile("id_ed25519"), "");
    QVERIFY(start_reader("stty sane", "yes flood-of-output"));
    // Two copies in a row show that the flood is running.
    QVERIFY(wait_for_output("flood-of-output\r\nflood-of-output"));
    // The terminal falls behind: this thread takes no output for a while.
    QThread::msleep(4000);
    const int before = recorder_->output.size();
    // Ctrl+C on a sane terminal interrupts yes; the next line goes to the shell.
    worker_->send("\x03");
    worker_->send("echo st$((2+2))pped\n");
    QVERIFY(wait_for_output("st4pped"));
    // What still came after the Ctrl+C is what was on its way: a bounded amount, not a backlog
    // of everything the server could send meanwhile.
    const int after = recorder_->output.size() - before;
    // Counted in characters of output that arrived after the Ctrl+C was sent.
    QVERIFY2(after < 8 * 1024 * 1024, qPrintable(QString::number(after)));
    QCOMPARE(recorder_->events, QStringList({"Connected"}));
}

void SshWorkerTest::stop_does_not_cut_a_connect_short()
{
    // A relay in front of the server that holds an accepted client until released.
    HeldRelay relay(setup_.sshd.port());
    QVERIFY(relay.listening());
    setup_.trust({relay.port()});
    ConnectionPtr c = setup_.profile_at(relay.port(), "id_ed25519");
    worker_ = std::make_unique<SshWorker>(*c, "");
    recorder_ = std::make_unique<Recorder>(*worker_);
    worker_->start();
    // The worker's connect has reached the relay and is now held there.
    QVERIFY(relay.wait_for_client(LONG_WAIT_MS));
    worker_->stop();
    // The thread is still running 300 ms after stop: the connect in progress is not abandoned.
    QVERIFY(!worker_->wait(300));
    relay.release();
    QVERIFY(wait_until_finished());
    // Once released, the connect completes, reports Connected, and then closes because of the
    // earlier stop.
    QCOMPARE(recorder_->events, QStringList({"Connected", "SSH session closed", "finished"}));
}

void SshWorkerTest::stop_ends_the_read_loop()
{
    start(setup_.profile("id_ed25519"), "");
    QCOMPARE(recorder_->events, QStringList({"Connected"}));
    worker_->stop();
    // stop alone ends an idle open session, with no shell command sent.
    QVERIFY(worker_->wait(LONG_WAIT_MS));
    QVERIFY(wait_until_finished());
    QCOMPARE(recorder_->events, QStringList({"Connected", "SSH session closed", "finished"}));
}

KESTRUNE_GUILESS_TEST_MAIN(SshWorkerTest)
#include "test_ssh_worker.moc"
