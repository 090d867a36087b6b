/*
 * Runs RDP views against a real server to check the certificate check installed in initTestCase.
 * An unknown certificate prompts, a yes stores the entry name and fingerprint in the
 * known-certificates file, and a no ends the attempt. A certificate that differs from the stored
 * one is refused with a critical message whatever answer is queued. connect_view builds a fresh
 * view and spy and returns the second state reported. serve_issued_certificate swaps the server's
 * certificate for one issued by a test authority and points the TLS trust variables at that
 * authority; cleanup unsets those variables again.
 */
#include "common/constants.h"
#include "platform/linux/freerdp_host.h"
#include "platform/linux/remote_canvas.h"
#include "rdp/rdp_certificate_check.h"
#include "rdp/rdp_known_certificates.h"
#include "rdp/rdp_view.h"
#include "support/rdp_server_fixture.h"
#include "support/test_authority.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

// The upper bound for reaching a state after Connecting…, also used by the QTRY waits.
const int CONNECT_TIMEOUT_MS = 30000;

// Collects argument 1 of each state_changed emission, which is the state text, in the order
// emitted.
QStringList states(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(1).toString();
    return out;
}

QByteArray read_store()
{
    QFile file(rdp_certificates_path());
    // A missing store reads as a marker text, so a failed comparison shows it instead of an empty
    // value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

}  // namespace

// The server's certificate against a real server: trusted on first use when the user says so,
// never accepted silently, and a changed one blocked.
class FreeRdpCertificatesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void unknown_certificate_asks_and_yes_is_remembered();
    void refused_certificate_ends_the_attempt();
    void forgotten_certificate_is_asked_about_again();
    void changed_certificate_blocks();
    void certificate_for_clients_is_asked_about();
    void vouched_certificate_is_remembered_for_its_server();

private:
    // Restarts the server with a certificate the test authority issued, that authority installed
    // as the system's only one.
    void serve_issued_certificate(const QString& name, const QByteArray& extensions);
    // Connects a new view and waits for its first state after "Connecting…".
    QString connect_view();
    // The name under which the store keys this server, built from its host and port.
    QString entry() const { return rdp_certificate_entry_name(server_.host(), server_.port()); }

    RdpServerFixture server_;
    QTemporaryDir authority_dir_;
    std::unique_ptr<TestAuthority> authority_;
    std::unique_ptr<RdpView> view_;
    std::unique_ptr<QSignalSpy> spy_;
};

void FreeRdpCertificatesTest::initTestCase()
{
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    // Installed once for the whole case; init clears the data, including the store, before each
    // test.
    install_rdp_certificate_check();
}

void FreeRdpCertificatesTest::init()
{
    test_environment().clear_data();
    dialogs::script::begin();
}

void FreeRdpCertificatesTest::cleanup()
{
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    // The session is ended while the view still exists, before the spy and the view are reset.
    if (view_)
        view_->disconnect_session();
    spy_.reset();
    view_.reset();
    dialogs::script::end();
}

QString FreeRdpCertificatesTest::connect_view()
{
    // Any earlier view is disconnected first, so a second connect within the same test starts from
    // a closed session.
    if (view_)
        view_->disconnect_session();
    auto profile = std::make_shared<Connection>("shared desktop", server_.host());
    profile->port = server_.port();
    profile->username = server_.user();
    view_ = std::make_unique<RdpView>(profile, server_.password());
    view_->resize(900, 700);
    // The spy is attached before show, so the first state emitted is also caught.
    spy_ = std::make_unique<QSignalSpy>(view_.get(), &SessionView::state_changed);
    view_->show();
    // Waits for two emissions, Connecting… and whatever follows. On a timeout it returns the
    // states seen so far, so the comparison shows them.
    if (!QTest::qWaitFor([this] { return spy_->size() >= 2; }, CONNECT_TIMEOUT_MS))
        return "(no state after " + states(*spy_).join(", ") + ")";
    return states(*spy_).at(1);
}

void FreeRdpCertificatesTest::unknown_certificate_asks_and_yes_is_remembered()
{
    const QString fingerprint = server_.certificate_fingerprint();
    // A SHA-256 digest written as 32 hex pairs joined by 31 separators gives 64 + 31 = 95
    // characters.
    QCOMPARE(fingerprint.size(), 95);
    dialogs::script::yes();
    QCOMPARE(connect_view(), QString("Connected"));
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Question);
    QCOMPARE(asked[0].title, QString("Trust RDP server certificate?"));
    QVERIFY2(asked[0].text.startsWith("First connection to " + entry() + ".\n\nCertificate SHA-256 fingerprint:\n" +
                                      fingerprint + "\n\nSubject: "),
             qPrintable(asked[0].text));
    QCOMPARE(asked[0].parent, view_.get());
    // A single line of entry name, space, fingerprint and newline, written only after the yes.
    QCOMPARE(read_store(), (entry() + " " + fingerprint + "\n").toUtf8());

    // The second connect finds the stored fingerprint, so no question is asked and the count stays
    // at 1.
    QCOMPARE(connect_view(), QString("Connected"));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
}

void FreeRdpCertificatesTest::refused_certificate_ends_the_attempt()
{
    const QString not_trusted = "The server's certificate was not trusted";
    dialogs::script::no();
    QCOMPARE(connect_view(), not_trusted);
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QVERIFY(!QFileInfo::exists(rdp_certificates_path()));
    QVERIFY(!view_->is_connected());
    // The server must see the refused connection close within 15 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(server_.open_connections(), 0, 15000);
    // Nothing follows: no reconnect, no second question. The tab has ended and shows why.
    QTest::qWait(3000);
    QCOMPARE(states(*spy_), QStringList({"Connecting…", not_trusted}));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QVERIFY(!view_->client);
    QCOMPARE(view_->placeholder->text(), not_trusted);
    QVERIFY(view_->can_reconnect());
    QVERIFY(view_->reconnect_button->isVisible());

    // Reconnect asks again; trusted this time, the session comes up.
    dialogs::script::yes();
    // Reconnect takes the password again, and the queued yes answers the question it asks.
    view_->reconnect(server_.password());
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_).last(), QString("Connected"), CONNECT_TIMEOUT_MS);
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    QCOMPARE(dialogs::script::asked().back().title, QString("Trust RDP server certificate?"));
}

void FreeRdpCertificatesTest::forgotten_certificate_is_asked_about_again()
{
    dialogs::script::yes();
    QCOMPARE(connect_view(), QString("Connected"));
    RdpKnownCertificates store = RdpKnownCertificates::load(rdp_certificates_path());
    // forget returns the number of entries it removed; exactly one was stored.
    QCOMPARE(store.forget(entry()), 1);
    store.save(rdp_certificates_path());
    dialogs::script::yes();
    QCOMPARE(connect_view(), QString("Connected"));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    QCOMPARE(dialogs::script::asked().back().title, QString("Trust RDP server certificate?"));
    QCOMPARE(read_store(), (entry() + " " + server_.certificate_fingerprint() + "\n").toUtf8());
}

void FreeRdpCertificatesTest::changed_certificate_blocks()
{
    // Trust is written straight into the store before the server changes its certificate, so the
    // only question possible is the mismatch.
    const QByteArray trusted = (entry() + " " + server_.certificate_fingerprint() + "\n").toUtf8();
    RdpKnownCertificates store = RdpKnownCertificates::from_bytes(trusted);
    store.save(rdp_certificates_path());
    server_.stop_server();
    server_.change_certificate();
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    const QString presented = server_.certificate_fingerprint();
    QVERIFY(!trusted.contains(presented.toUtf8()));

    dialogs::script::yes();  // no question may use it
    QCOMPARE(connect_view(), QString("The server's certificate was not trusted"));
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Critical);
    QCOMPARE(asked[0].title, constants().APP_NAME);
    QVERIFY(asked[0].text.startsWith("RDP CERTIFICATE CHANGED."));
    // The second space-separated field, trimmed of its newline, is the stored fingerprint; the
    // message must show both the old and the new one.
    QVERIFY(asked[0].text.contains(trusted.split(' ').at(1).trimmed()));
    QVERIFY(asked[0].text.contains(presented));
    // The refused change leaves the trusted fingerprint in the store untouched.
    QCOMPARE(read_store(), trusted);
    QVERIFY(!view_->is_connected());
}

void FreeRdpCertificatesTest::serve_issued_certificate(const QString& name, const QByteArray& extensions)
{
    // Created on first use inside the temporary folder and reused by later calls in the same case.
    if (!authority_)
        authority_ = std::make_unique<TestAuthority>(authority_dir_.path());
    QVERIFY2(authority_->error().isEmpty(), qPrintable(authority_->error()));
    QVERIFY2(authority_->issue(name, "/CN=" + server_.host(), extensions), qPrintable(authority_->error()));
    server_.stop_server();
    // The server is stopped before its certificate and key are replaced.
    QVERIFY(server_.use_certificate(authority_->path(name + ".pem"), authority_->path(name + ".key")));
    // Once the server runs again, the lines below make the authority's file the only trusted one;
    // SSL_CERT_DIR names a folder that does not exist, so no other system authority is found.
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    ::setenv("SSL_CERT_FILE", qPrintable(authority_->certificate_file()), 1);
    ::setenv("SSL_CERT_DIR", qPrintable(authority_dir_.filePath("no-such-folder")), 1);
}

void FreeRdpCertificatesTest::certificate_for_clients_is_asked_about()
{
    // Signed by an authority the system trusts, for the address dialled, but for clients.
    serve_issued_certificate("client", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=clientAuth\n");
    // The issuer is trusted and the address matches, but the key usage is for clients only, so the
    // check still asks; the no leaves the store absent.
    dialogs::script::no();
    QCOMPARE(connect_view(), QString("The server's certificate was not trusted"));
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Question);
    QCOMPARE(asked[0].title, QString("Trust RDP server certificate?"));
    QVERIFY(asked[0].text.contains(server_.certificate_fingerprint()));
    QVERIFY(!QFileInfo::exists(rdp_certificates_path()));
}

void FreeRdpCertificatesTest::vouched_certificate_is_remembered_for_its_server()
{
    // With serverAuth usage the chain verifies, so the view connects without asking, and the
    // fingerprint is still stored for this entry.
    serve_issued_certificate("server", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    QCOMPARE(connect_view(), QString("Connected"));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(0));
    const QByteArray remembered = (entry() + " " + server_.certificate_fingerprint() + "\n").toUtf8();
    QCOMPARE(read_store(), remembered);

    // The same server later presents a certificate of its own making: someone in between.
    server_.stop_server();
    // The new certificate is not the stored one, so the remembered fingerprint no longer matches
    // and no question may override it.
    server_.change_certificate();
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    dialogs::script::yes();  // no question may use it
    QCOMPARE(connect_view(), QString("The server's certificate was not trusted"));
    const auto& asked = dialogs::script::asked();
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].kind, dialogs::Kind::Critical);
    QVERIFY(asked[0].text.startsWith("RDP CERTIFICATE CHANGED."));
    // The fingerprint remembered from the issued certificate is kept.
    QCOMPARE(read_store(), remembered);
}

KESTRUNE_TEST_MAIN(FreeRdpCertificatesTest)
#include "test_freerdp_certificates.moc"
