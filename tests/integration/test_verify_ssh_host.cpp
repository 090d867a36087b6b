#include "common/constants.h"
#include "ssh/host_key_check.h"
#include "ssh/known_hosts.h"
#include "support/key_tools.h"
#include "support/loopback_listener.h"
#include "support/sshd_fixture.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFile>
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
    void entry_is_per_host_and_port();
    void failures_data();
    void failures();

private:
    Connection profile(const QString& name = "web") const;
    QString entry() const { return known_hosts_entry_name(sshd_.host(), sshd_.port()); }
    QString server_line(const QString& type) const { return entry() + " " + sshd_.host_key_line(type); }
    static void write_store(const QByteArray& bytes);
    static QByteArray read_store();
    QString trust_text() const;

    SshdFixture sshd_;
    QWidget window_;
};

void VerifySshHostTest::initTestCase()
{
    QVERIFY2(sshd_.start(), qPrintable(sshd_.error()));
}

void VerifySshHostTest::init()
{
    test_environment().clear_data();
    dialogs::script::begin();
}

void VerifySshHostTest::cleanup() { dialogs::script::end(); }

Connection VerifySshHostTest::profile(const QString& name) const
{
    Connection c(name, sshd_.host());
    c.port = sshd_.port();
    c.protocol = "SSH";
    return c;
}

void VerifySshHostTest::write_store(const QByteArray& bytes)
{
    QDir().mkpath(constants().DATA_DIR);
    QFile file(known_hosts_path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray VerifySshHostTest::read_store()
{
    QFile file(known_hosts_path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

// The question as the user sees it, with the fingerprint that ssh-keygen shows for the key.
QString VerifySshHostTest::trust_text() const
{
    const key_tools::Run shown = key_tools::run("ssh-keygen", {"-lf", sshd_.host_key_file("ed25519")});
    const QString fingerprint = QString::fromUtf8(shown.output).section(' ', 1, 1);
    return "First connection to " + entry() + ".\n\nssh-ed25519 fingerprint:\n" + fingerprint +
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
    QVERIFY(asked[0].text.contains(QRegularExpression("\nSHA256:[A-Za-z0-9+/]{43}\n")));
    QCOMPARE(read_store(), (server_line("ed25519") + "\n").toUtf8());
}

void VerifySshHostTest::first_use_refused_stores_nothing()
{
    dialogs::script::no();
    QVERIFY(!verify_ssh_host(&window_, profile()));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QVERIFY(!QFileInfo::exists(known_hosts_path()));
}

void VerifySshHostTest::stored_key_passes_silently()
{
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
    const QByteArray store = (server_line("rsa") + "\n").toUtf8();
    write_store(store);
    dialogs::script::yes();
    QVERIFY(verify_ssh_host(&window_, profile()));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked()[0].text, trust_text());
    QCOMPARE(read_store(), store + (server_line("ed25519") + "\n").toUtf8());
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
    QCOMPARE(read_store(), store + (server_line("ed25519") + "\n").toUtf8());
}

void VerifySshHostTest::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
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
    if (kind == "refused" || kind == "silent" || kind == "no answer")
        c.port = listener.port();
    if (kind == "no answer")
        QVERIFY(listener.stop_answering());
    if (kind == "refused")
        listener.close();
    if (kind == "unreadable")
        QDir().mkpath(known_hosts_path());
    if (kind == "no folder") {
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
    QVERIFY(!QFileInfo(known_hosts_path()).isFile());
}

KESTRUNE_TEST_MAIN(VerifySshHostTest)
#include "test_verify_ssh_host.moc"
