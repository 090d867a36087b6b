/*
 * Tests the host-key check made before a connect against a real sshd, with dialogs::script
 * recording every message box and answering questions as scripted. Each test starts with the data
 * folder cleared and a fresh script, writes the known hosts store directly when it needs one, and
 * compares it byte for byte afterwards. The cases cover first use, refusal, a matching key, a
 * changed key, a new key type, a server that no longer shows the trusted key, entries per host and
 * port, failure messages and cancelling a long fetch. A test that restarts sshd with fewer
 * host-key types sets restricted_, and cleanup restarts it with all of them.
 */
#include "common/constants.h"
#include "ssh/host_key_check.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_transport.h"
#include "support/failure_text.h"
#include "support/key_tools.h"
#include "support/loopback_listener.h"
#include "support/sshd_fixture.h"
#include "support/stalled_lookup.h"
#include "support/test_environment.h"
#include "widgets/background_work.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

// The host-key check before a connect, against a real sshd, with the dialogs' answers scripted.
class VerifySshHostTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void first_use_asks_and_yes_stores();
    void first_use_refused_stores_nothing();
    void stored_key_passes_silently();
    void changed_key_blocks();
    void new_key_type_asks_again();
    void trusted_key_the_server_no_longer_shows_is_named_data();
    void trusted_key_the_server_no_longer_shows_is_named();
    void check_is_a_value_that_can_be_cancelled();
    void entry_is_per_host_and_port();
    void failures_data();
    void failures();
    void long_fetch_offers_cancel();

private:
    Connection profile(const QString& name = "web") const;
    QString entry() const { return known_hosts_entry_name(sshd_.host(), sshd_.port()); }
    // One full known hosts line: the entry name, then the server's public key line of that type.
    QString server_line(const QString& type) const { return entry() + " " + sshd_.host_key_line(type); }
    static void write_store(const QByteArray& bytes);
    static QByteArray read_store();
    QString trust_text() const;
    // What ssh-keygen shows for the server's host key of a type: "SHA256:...".
    QString fingerprint(const QString& type) const;

    SshdFixture sshd_;
    QWidget window_;
    // Set only when a test restarts sshd with a restricted set of key types; cleanup reads and
    // clears it.
    bool restricted_ = false;
};

void VerifySshHostTest::initTestCase()
{
    QVERIFY2(sshd_.start(), qPrintable(sshd_.error()));
}

void VerifySshHostTest::init()
{
    // Each test starts with no data folder, so no known hosts file exists unless the test writes
    // one.
    test_environment().clear_data();
    dialogs::script::begin();
}

void VerifySshHostTest::cleanup()
{
    dialogs::script::end();
    // A test that restarted the server with fewer host keys leaves it with all of them.
    if (restricted_) {
        sshd_.stop();
        sshd_.offer_host_key_types({});
        QVERIFY2(sshd_.start(), qPrintable(sshd_.error()));
        restricted_ = false;
    }
}

Connection VerifySshHostTest::profile(const QString& name) const
{
    Connection c(name, sshd_.host());
    c.port = sshd_.port();
    c.protocol = "SSH";
    return c;
}

void VerifySshHostTest::write_store(const QByteArray& bytes)
{
    // The folder is made first because init removed the data folder, and the store lives inside
    // it.
    QDir().mkpath(constants().DATA_DIR);
    QFile file(known_hosts_path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray VerifySshHostTest::read_store()
{
    QFile file(known_hosts_path());
    // A missing file reads as "(no file)" rather than empty, so a comparison failure tells a
    // missing store from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

QString VerifySshHostTest::fingerprint(const QString& type) const
{
    const key_tools::Run shown = key_tools::run("ssh-keygen", {"-lf", sshd_.host_key_file(type)});
    // `ssh-keygen -lf` prints the bit count, the fingerprint, the comment and the type, separated
    // by spaces; field 1 is the fingerprint.
    return QString::fromUtf8(shown.output).section(' ', 1, 1);
}

// The question as the user sees it, with the fingerprint that ssh-keygen shows for the key.
QString VerifySshHostTest::trust_text() const
{
    // Names ed25519 because that is the key type the server presents when all its types are on
    // offer, as check_is_a_value_that_can_be_cancelled confirms.
    return "First connection to " + entry() + ".\n\nssh-ed25519 fingerprint:\n" + fingerprint("ed25519") +
           "\n\nTrust and save this host key?";
}

void VerifySshHostTest::first_use_asks_and_yes_stores()
{
    QVERIFY(!QFileInfo::exists(constants().DATA_DIR));
    dialogs::script::yes();
    QVERIFY(verify_ssh_host(&window_, profile()));
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Question);
    QCOMPARE(asked[0].parent, &window_);
    QCOMPARE(asked[0].title, QString("Trust SSH host?"));
    QCOMPARE(asked[0].text, trust_text());
    // A SHA256 fingerprint is 32 bytes in unpadded base64, which is 43 characters.
    QVERIFY(asked[0].text.contains(QRegularExpression("\nSHA256:[A-Za-z0-9+/]{43}\n")));
    // After a yes, the store holds exactly one line for this entry, ending with a newline.
    QCOMPARE(read_store(), (server_line("ed25519") + "\n").toUtf8());
}

void VerifySshHostTest::first_use_refused_stores_nothing()
{
    dialogs::script::no();
    // A refusal returns false after one question and creates no known hosts file.
    QVERIFY(!verify_ssh_host(&window_, profile()));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QVERIFY(!QFileInfo::exists(known_hosts_path()));
}

void VerifySshHostTest::stored_key_passes_silently()
{
    // The comment line shows the store is left untouched byte for byte when the key matches and no
    // dialog appears.
    const QByteArray store = "# kept\n" + (server_line("ed25519") + "\n").toUtf8();
    write_store(store);
    QVERIFY(verify_ssh_host(&window_, profile()));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(0));
    QCOMPARE(read_store(), store);
}

void VerifySshHostTest::changed_key_blocks()
{
    QTemporaryDir dir;
    QVERIFY(key_tools::make_openssh_key(dir.filePath("other"), "ed25519").isEmpty());
    QFile other(dir.filePath("other.pub"));
    QVERIFY(other.open(QIODevice::ReadOnly));
    // The store holds an entry for another host, this entry with a freshly made ed25519 key that
    // the server does not have, and the server's real rsa key. The matching rsa line does not
    // outweigh the different ed25519 key: the connect is blocked and the store is not changed.
    const QByteArray store = "other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEJWsrzN8KKw+qVMZR2Rr2BcG+on9M5hk0UYUpoGcJG9\n" +
                             (entry() + " " + key_tools::without_comment(QString::fromUtf8(other.readAll()))).toUtf8() +
                             "\n" + (server_line("rsa") + "\n").toUtf8();
    write_store(store);
    QVERIFY(!verify_ssh_host(&window_, profile()));
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Critical);
    QCOMPARE(asked[0].parent, &window_);
    QCOMPARE(asked[0].title, constants().APP_NAME);
    QCOMPARE(asked[0].text,
             QString("SSH HOST KEY CHANGED. Connection blocked to prevent a possible interception attack.\n\n"
                     "If the server's host key was replaced on purpose, choose \u2018Forget stored host key\u2019 "
                     "in the server's menu and connect again."));
    QCOMPARE(read_store(), store);
}

void VerifySshHostTest::new_key_type_asks_again()
{
    // Only the rsa key is stored while the server presents ed25519: this counts as a first use of
    // that type, asks the ordinary trust question and, on yes, appends the line after the existing
    // one.
    const QByteArray store = (server_line("rsa") + "\n").toUtf8();
    write_store(store);
    dialogs::script::yes();
    QVERIFY(verify_ssh_host(&window_, profile()));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked()[0].text, trust_text());
    QCOMPARE(read_store(), store + (server_line("ed25519") + "\n").toUtf8());
}

void VerifySshHostTest::trusted_key_the_server_no_longer_shows_is_named_data()
{
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<QString>("trusted_type");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("shown_type");
    QTest::addColumn<bool>("answer");
    QTest::newRow("ed25519 trusted, ecdsa and rsa shown, refused")
        << "ed25519" << "ssh-ed25519" << QStringList{"ecdsa", "rsa"} << "ecdsa-sha2-nistp256" << false;
    QTest::newRow("ed25519 trusted, rsa alone shown, accepted")
        << "ed25519" << "ssh-ed25519" << QStringList{"rsa"} << "ssh-rsa" << true;
    QTest::newRow("rsa trusted, ed25519 alone shown, refused")
        << "rsa" << "ssh-rsa" << QStringList{"ed25519"} << "ssh-ed25519" << false;
}

void VerifySshHostTest::trusted_key_the_server_no_longer_shows_is_named()
{
    QFETCH(QString, trusted);
    QFETCH(QString, trusted_type);
    QFETCH(QStringList, offered);
    QFETCH(QString, shown_type);
    QFETCH(bool, answer);
    // The server, or someone in its place, no longer shows the key the user trusted.
    sshd_.stop();
    sshd_.offer_host_key_types(offered);
    restricted_ = true;
    QVERIFY2(sshd_.start(), qPrintable(sshd_.error()));
    const QByteArray store = (server_line(trusted) + "\n").toUtf8();
    write_store(store);
    dialogs::script::answer({answer, QString()});

    QCOMPARE(verify_ssh_host(&window_, profile()), answer);
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Question);
    QCOMPARE(asked[0].title, QString("SSH host key not shown"));
    // Maps the presented type to the fixture's short type name: in the first row, ecdsa and rsa
    // are offered, the server shows ecdsa-sha2-nistp256, and "ecdsa" names its key file.
    const QString shown = shown_type == "ssh-ed25519" ? "ed25519" : shown_type == "ssh-rsa" ? "rsa" : "ecdsa";
    QCOMPARE(asked[0].text,
             "WARNING: " + entry() + " is known by a host key that the server did not show.\n\n"
             "Trusted key:\n" + trusted_type + " fingerprint:\n" + fingerprint(trusted) + "\n\n"
             "The server showed a key of another type instead:\n" + shown_type + " fingerprint:\n"
             + fingerprint(shown) + "\n\nSomeone could be intercepting the connection, or the "
             "server's keys were replaced. Trust the new key only if you know that its keys were "
             "replaced.\n\nTrust and save this host key?");
    // Accepting appends the shown key after the trusted one; refusing leaves the store as written.
    QCOMPARE(read_store(), answer ? store + (server_line(shown) + "\n").toUtf8() : store);
}

void VerifySshHostTest::check_is_a_value_that_can_be_cancelled()
{
    const QByteArray store = (server_line("rsa") + "\n").toUtf8();
    write_store(store);
    // The flag asks for a cancel: false lets the fetch run to its end, while true, further down,
    // makes check_host_key throw HOST_KEY_FETCH_CANCELLED.
    const std::atomic<bool> go_on{false};
    // check_host_key only fetches and classifies: it asks nothing, as the count of zero questions
    // below shows, and host_key_question builds the text a dialog would show.
    const HostKeyCheck check = check_host_key(profile(), go_on);
    // The server still shows the trusted rsa key when asked for it: a new type, not a stranger.
    QCOMPARE(int(check.verdict), int(HostKeyCheck::Verdict::first_use));
    QCOMPARE(check.entry_name, entry());
    QCOMPARE(check.presented.type_name(), QString("ssh-ed25519"));
    QCOMPARE(host_key_question(check), trust_text());
    QCOMPARE(dialogs::script::asked().size(), std::size_t(0));

    const std::atomic<bool> cancelled{true};
    // failure_of returns the text of the Failure thrown, so a cancel shows up as an exception
    // rather than as a verdict.
    QCOMPARE(failure_of([&] { check_host_key(profile(), cancelled); }), HOST_KEY_FETCH_CANCELLED);
    QCOMPARE(read_store(), store);
}

void VerifySshHostTest::entry_is_per_host_and_port()
{
    // An entry under the bare host stands for port 22 only.
    const QByteArray store = (sshd_.host() + " " + sshd_.host_key_line("ed25519") + "\n").toUtf8();
    write_store(store);
    dialogs::script::yes();
    QVERIFY(verify_ssh_host(&window_, profile("first")));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QVERIFY(dialogs::script::asked()[0].text.startsWith("First connection to [127.0.0.1]:"));
    // Another profile of the same host and port shares the entry.
    QVERIFY(verify_ssh_host(&window_, profile("second")));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    // The bare-host line stays, and the bracketed entry is appended after it.
    QCOMPARE(read_store(), store + (server_line("ed25519") + "\n").toUtf8());
}

void VerifySshHostTest::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // {port}, {store} and {folder} are filled in by failures() from the connection's port, the
    // known hosts path and the data folder.
    QTest::newRow("refused") << "refused" << "Could not connect to 127.0.0.1 port {port}: Connection refused";
    QTest::newRow("no answer") << "no answer" << "Could not connect to 127.0.0.1 port {port}: Connection timed out";
    QTest::newRow("not SSH") << "silent" << "127.0.0.1 port {port} did not complete the SSH start within 8 seconds";
    QTest::newRow("store unreadable") << "unreadable"
                                      << "Cannot read the known hosts file {store}: file to open is a directory";
    QTest::newRow("folder cannot be made") << "no folder" << "Cannot create the folder {folder}";
}

void VerifySshHostTest::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    LoopbackListener listener;
    Connection c = profile();
    // Network failures point the profile at the loopback listener; the store failures use the real
    // sshd.
    if (kind == "refused" || kind == "silent" || kind == "no answer")
        c.port = listener.port();
    if (kind == "no answer")
        QVERIFY(listener.stop_answering());
    if (kind == "refused")
        listener.close();
    if (kind == "unreadable")
        QDir().mkpath(known_hosts_path());
    if (kind == "no folder") {
        // A file where the data folder should be blocks its creation; the file stays on disk after
        // blocker goes out of scope.
        QFile blocker(constants().DATA_DIR);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QVERIFY(!verify_ssh_host(&window_, c));
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Critical);
    QCOMPARE(asked[0].title, constants().APP_NAME);
    QCOMPARE(asked[0].text, "SSH host verification failed:\n" +
                                reason.replace("{port}", QString::number(c.port))
                                    .replace("{store}", known_hosts_path())
                                    .replace("{folder}", constants().DATA_DIR));
    // No regular file at the store's path in any row: the "unreadable" row leaves a folder there,
    // which isFile rejects.
    QVERIFY(!QFileInfo(known_hosts_path()).isFile());
}

void VerifySshHostTest::long_fetch_offers_cancel()
{
    // The name lookup never answers until released: the fetch lasts until the user cancels.
    Connection c = profile();
    // A name ending in ".stalled.invalid" makes the preloaded resolver block until
    // stalled_lookups_release.
    c.host = "cancel-me.stalled.invalid";
    const int lookups = stalled_lookups_asked();
    QString dialog_text;
    QWidget* dialog_parent = nullptr;
    int gui_turns = 0;
    QTimer poll;
    // Runs on the GUI thread every 20 ms while verify_ssh_host waits; it records the label and
    // parent of the first visible background work dialog and clicks its Cancel. Because
    // dialog_text is non-empty afterwards, later dialogs are skipped.
    connect(&poll, &QTimer::timeout, [&] {
        ++gui_turns;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (!dialog_text.isEmpty() || !dialog || dialog->objectName() != BACKGROUND_WORK_DIALOG
                || !dialog->isVisible())
                continue;
            dialog_text = dialog->findChild<QLabel*>()->text();
            dialog_parent = dialog->parentWidget();
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        }
    });
    poll.start(20);
    const bool go_on = verify_ssh_host(&window_, c);
    poll.stop();
    // Lets the blocked lookup finish with an unknown name, so no thread stays waiting past the
    // test.
    stalled_lookups_release();

    QVERIFY(!go_on);
    QCOMPARE(dialog_text, QString("Fetching the host key of cancel-me.stalled.invalid…"));
    QCOMPARE(dialog_parent, &window_);
    // More than one timer turn proves the event loop kept running during the fetch.
    QVERIFY(gui_turns > 1);
    // A higher count proves the fetch really reached the stalled resolver.
    QVERIFY(stalled_lookups_asked() > lookups);
    // A cancel is the user's own word: no failure is shown, and nothing is stored.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(0));
    QVERIFY(!QFileInfo(known_hosts_path()).isFile());
}

KESTRUNE_TEST_MAIN(VerifySshHostTest)
#include "test_verify_ssh_host.moc"
