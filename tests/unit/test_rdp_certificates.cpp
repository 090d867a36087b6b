/*
 * Tests how Remote Desktop server certificates are checked against the fingerprints remembered for
 * each server. RdpKnownCertificates is exercised on bytes alone: one line per name and
 * fingerprint, with lines it cannot read carried through unchanged. verify_rdp_certificate is then
 * run against the certificates file under the data folder, with dialogs::script answering each
 * question in advance and recording what was shown. init empties the data folder and starts the
 * script and cleanup ends it, so each slot begins with no store and no answers.
 */
#include "common/constants.h"
#include "rdp/rdp_certificate_check.h"
#include "rdp/rdp_known_certificates.h"
#include "support/failure_text.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

namespace {

// Both fingerprints are 32 upper-case hex pairs joined by colons, the form the store accepts, as
// the lower-case row below shows.
const QString FINGERPRINT =
    "5D:0C:8A:1E:77:92:3B:40:F1:A6:0D:2C:9E:84:B3:71:6A:05:DD:E2:4F:19:C8:30:7B:A4:56:E1:0F:93:2D:C7";
const QString OTHER_FINGERPRINT =
    "A0:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

// Defaults to db.internal on port 3389; subject and issuer appear in the first-use question text.
platform::RdpServerCertificate certificate(const QString& fingerprint = FINGERPRINT,
                                           const QString& host = "db.internal", int port = 3389)
{
    platform::RdpServerCertificate c;
    c.host = host;
    c.port = port;
    c.fingerprint = fingerprint;
    c.subject = "CN=db.internal";
    c.issuer = "CN=db.internal";
    return c;
}

QByteArray read_store()
{
    QFile file(rdp_certificates_path());
    // A missing or unreadable file reads as the text "(no file)", so its absence shows up in a
    // failed comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

void write_store(const QByteArray& bytes)
{
    // The data folder is gone after init, so it is made before the file is written.
    QDir().mkpath(constants().DATA_DIR);
    QFile file(rdp_certificates_path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

// The trust-on-first-use store of Remote Desktop certificates and the questions around it.
class RdpCertificatesTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        test_environment().clear_data();
        dialogs::script::begin();
    }
    void cleanup() { dialogs::script::end(); }

    void store_keeps_lines_it_cannot_read();
    void forget_takes_out_every_line_of_the_name();
    void store_refuses_what_would_change_a_line_data();
    void store_refuses_what_would_change_a_line();
    void first_use_asks_and_yes_stores();
    void first_use_refused_stores_nothing();
    void trusted_certificate_passes_silently();
    void changed_certificate_blocks();
    void vouched_certificate_is_remembered_for_its_server();
    void gateway_question_says_so();
    void entry_is_per_host_and_port();
    void unusable_store_refuses();
    void no_check_installed_refuses();

private:
    // Parent for every question; first_use_asks_and_yes_stores checks that the dialog was given
    // it.
    QWidget window_;
};

void RdpCertificatesTest::store_keeps_lines_it_cannot_read()
{
    // Every kind of line the store must carry through unchanged: a comment, a line with no valid
    // fingerprint, a blank line, a tab between name and fingerprint, a CRLF ending and a second
    // line for a name already listed.
    const QByteArray file = "# trusted by hand\n"
                            "[a.example]:3389 " + FINGERPRINT.toLatin1() + "\n"
                            "[b.example]:3389 not-a-fingerprint\n"
                            "\n"
                            "[c.example]:3390\t" + OTHER_FINGERPRINT.toLatin1() + "\r\n"
                            "[a.example]:3389 " + OTHER_FINGERPRINT.toLatin1() + "\n";
    RdpKnownCertificates store = RdpKnownCertificates::from_bytes(file);
    // With two lines for [a.example]:3389, lookup answers from the first.
    QCOMPARE(store.lookup("[a.example]:3389"), std::optional<QString>(FINGERPRINT));
    QCOMPARE(store.lookup("[c.example]:3390"), std::optional<QString>(OTHER_FINGERPRINT));
    // A line whose fingerprint cannot be read gives nothing, and a comment is never a name.
    QCOMPARE(store.lookup("[b.example]:3389"), std::optional<QString>());
    QCOMPARE(store.lookup("# trusted"), std::optional<QString>());
    store.add("[d.example]:3389", FINGERPRINT);
    // add appends one line after the untouched original bytes.
    QCOMPARE(store.to_bytes(), file + "[d.example]:3389 " + FINGERPRINT.toLatin1() + "\n");
}

void RdpCertificatesTest::forget_takes_out_every_line_of_the_name()
{
    const QByteArray kept = "# trusted by hand\n"
                            "[b.example]:3389 not-a-fingerprint\n"
                            "[c.example]:3390\t" + OTHER_FINGERPRINT.toLatin1() + "\r\n";
    RdpKnownCertificates store = RdpKnownCertificates::from_bytes(
        "[a.example]:3389 " + FINGERPRINT.toLatin1() + "\n" + kept + "[a.example]:3389 " + OTHER_FINGERPRINT.toLatin1() + "\n");
    // forget drops every line of the name, both a.example lines here, and returns how many it took
    // out.
    QCOMPARE(store.forget("[a.example]:3389"), 2);
    QCOMPARE(store.to_bytes(), kept);
    QCOMPARE(store.lookup("[a.example]:3389"), std::optional<QString>());
    QCOMPARE(store.forget("[a.example]:3389"), 0);
    // A line the store cannot read is never taken for a name.
    QCOMPARE(store.forget("[b.example]:3389"), 0);
    QCOMPARE(store.to_bytes(), kept);
}

void RdpCertificatesTest::store_refuses_what_would_change_a_line_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("failure");
    // Names that would split or hide a line (a blank, a line feed or a leading #) are refused, as
    // is any fingerprint not in the full upper-case form.
    QTest::newRow("blank in the name") << "[a b]:3389" << FINGERPRINT
                                       << "Cannot store a certificate under the name \"[a b]:3389\"";
    QTest::newRow("line feed in the name") << "[a\nb]:3389" << FINGERPRINT
                                           << "Cannot store a certificate under the name \"[a\nb]:3389\"";
    QTest::newRow("comment") << "#a" << FINGERPRINT << "Cannot store a certificate under the name \"#a\"";
    QTest::newRow("short fingerprint") << "[a]:1" << "AB:CD" << "\"AB:CD\" is not a SHA-256 fingerprint";
    QTest::newRow("lower case") << "[a]:1" << FINGERPRINT.toLower()
                                << "\"" + FINGERPRINT.toLower() + "\" is not a SHA-256 fingerprint";
}

void RdpCertificatesTest::store_refuses_what_would_change_a_line()
{
    QFETCH(QString, name);
    QFETCH(QString, fingerprint);
    QFETCH(QString, failure);
    RdpKnownCertificates store;
    QCOMPARE(failure_of([&] { store.add(name, fingerprint); }), failure);
    // A refused add leaves the store empty.
    QCOMPARE(store.to_bytes(), QByteArray());
}

void RdpCertificatesTest::first_use_asks_and_yes_stores()
{
    // No data folder yet: saving the answer must create it.
    QVERIFY(!QFileInfo::exists(constants().DATA_DIR));
    dialogs::script::yes();
    QVERIFY(verify_rdp_certificate(&window_, certificate()));
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Question);
    QCOMPARE(asked[0].parent, &window_);
    QCOMPARE(asked[0].title, QString("Trust RDP server certificate?"));
    QCOMPARE(asked[0].text, "First connection to [db.internal]:3389.\n\n"
                            "Certificate SHA-256 fingerprint:\n" + FINGERPRINT + "\n\n"
                            "Subject: CN=db.internal\nIssuer: CN=db.internal\n\n"
                            "Trust and save this certificate?");
    // The yes is saved as a single line of name and fingerprint.
    QCOMPARE(read_store(), "[db.internal]:3389 " + FINGERPRINT.toLatin1() + "\n");
}

void RdpCertificatesTest::first_use_refused_stores_nothing()
{
    dialogs::script::no();
    QVERIFY(!verify_rdp_certificate(&window_, certificate()));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    // Refusing returns false and writes no file at all.
    QVERIFY(!QFileInfo::exists(rdp_certificates_path()));
}

void RdpCertificatesTest::trusted_certificate_passes_silently()
{
    const QByteArray store = "# kept\n[db.internal]:3389 " + FINGERPRINT.toLatin1() + "\n";
    write_store(store);
    QVERIFY(verify_rdp_certificate(&window_, certificate()));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(0));
    // A match asks nothing and leaves the file exactly as it was, comment included.
    QCOMPARE(read_store(), store);
}

void RdpCertificatesTest::changed_certificate_blocks()
{
    const QByteArray store = "[db.internal]:3389 " + FINGERPRINT.toLatin1() + "\n";
    write_store(store);
    // Whatever the user answers, the box offers no way through.
    dialogs::script::yes();
    QVERIFY(!verify_rdp_certificate(&window_, certificate(OTHER_FINGERPRINT)));
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Critical);
    QCOMPARE(asked[0].title, constants().APP_NAME);
    QCOMPARE(asked[0].text,
             "RDP CERTIFICATE CHANGED. Connection to [db.internal]:3389 blocked to prevent a possible "
             "interception attack.\n\nTrusted fingerprint:\n" + FINGERPRINT +
                 "\n\nPresented fingerprint:\n" + OTHER_FINGERPRINT +
                 "\n\nIf the server's certificate was replaced on purpose, choose \u2018Forget stored "
                 "certificate\u2019 in the server's menu and connect again.");
    // Only an Ok button: the scripted yes cannot let the connection through, and the stored
    // fingerprint stays.
    QCOMPARE(asked[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(read_store(), store);
}

void RdpCertificatesTest::vouched_certificate_is_remembered_for_its_server()
{
    write_store("# kept\n[other.example]:3389 " + OTHER_FINGERPRINT.toLatin1() + "\n");
    platform::RdpServerCertificate vouched = certificate();
    vouched.vouched = true;
    // A vouched certificate for a name not yet stored passes without a question and is appended
    // after the existing lines.
    QVERIFY(verify_rdp_certificate(&window_, vouched));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(0));
    const QByteArray remembered = "# kept\n[other.example]:3389 " + OTHER_FINGERPRINT.toLatin1()
                                  + "\n[db.internal]:3389 " + FINGERPRINT.toLatin1() + "\n";
    QCOMPARE(read_store(), remembered);

    // Later, a certificate no authority vouches for: the block, not a first-use question.
    dialogs::script::yes();
    QVERIFY(!verify_rdp_certificate(&window_, certificate(OTHER_FINGERPRINT)));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked()[0].kind, dialogs::Kind::Critical);
    QVERIFY(dialogs::script::asked()[0].text.startsWith("RDP CERTIFICATE CHANGED."));
    QCOMPARE(read_store(), remembered);

    // A renewal the authority vouches for takes the old one's place.
    platform::RdpServerCertificate renewed = certificate(OTHER_FINGERPRINT);
    renewed.vouched = true;
    // The renewal passes with no new question (the count stays at the one from the block), and its
    // fingerprint replaces the old one on the same line.
    QVERIFY(verify_rdp_certificate(&window_, renewed));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(read_store(), "# kept\n[other.example]:3389 " + OTHER_FINGERPRINT.toLatin1()
                               + "\n[db.internal]:3389 " + OTHER_FINGERPRINT.toLatin1() + "\n");
}

void RdpCertificatesTest::gateway_question_says_so()
{
    platform::RdpServerCertificate gateway = certificate(FINGERPRINT, "gw.example", 443);
    gateway.gateway = true;
    dialogs::script::yes();
    QVERIFY(verify_rdp_certificate(&window_, gateway));
    QVERIFY(dialogs::script::asked()[0].text.startsWith(
        "First connection to the Remote Desktop gateway [gw.example]:443.\n"));
    QCOMPARE(read_store(), "[gw.example]:443 " + FINGERPRINT.toLatin1() + "\n");
}

void RdpCertificatesTest::entry_is_per_host_and_port()
{
    write_store("[db.internal]:3389 " + FINGERPRINT.toLatin1() + "\n");
    dialogs::script::no();
    dialogs::script::no();
    // Another port on the same host is an unknown name, so the user is asked again.
    QVERIFY(!verify_rdp_certificate(&window_, certificate(FINGERPRINT, "db.internal", 3390)));
    // So is the same host written in other letter case: names are not matched across case.
    QVERIFY(!verify_rdp_certificate(&window_, certificate(FINGERPRINT, "DB.internal", 3389)));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    QCOMPARE(dialogs::script::asked()[0].kind, dialogs::Kind::Question);
    QCOMPARE(dialogs::script::asked()[1].kind, dialogs::Kind::Question);
}

void RdpCertificatesTest::unusable_store_refuses()
{
    // A folder where the file should be: the trust cannot be saved, so it is not given.
    QDir().mkpath(rdp_certificates_path());
    dialogs::script::yes();
    // The connection is refused, and the failure to read the file is shown in a critical box.
    QVERIFY(!verify_rdp_certificate(&window_, certificate()));
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Critical);
    QVERIFY2(asked[0].text.startsWith("RDP certificate check failed:\nCannot read the RDP certificates file "),
             qPrintable(asked[0].text));
}

void RdpCertificatesTest::no_check_installed_refuses()
{
    platform::set_rdp_certificate_check({});
    // With no check installed, the platform call refuses without asking anything.
    QVERIFY(!platform::check_rdp_certificate(&window_, certificate()));
    install_rdp_certificate_check();
    dialogs::script::yes();
    // Once install_rdp_certificate_check has put the check in place, the same certificate reaches
    // the first-use question and is accepted on yes.
    QVERIFY(platform::check_rdp_certificate(&window_, certificate()));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    platform::set_rdp_certificate_check({});
}

KESTRUNE_TEST_MAIN(RdpCertificatesTest)
#include "test_rdp_certificates.moc"
