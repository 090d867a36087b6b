#include "platform/linux/freerdp_certificate.h"
#include "support/key_tools.h"
#include "support/test_authority.h"
#include "support/test_environment.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

using namespace platform::linux_backend;

// The certificate a server presents, read the way the user is shown it and checked against the
// system's authorities, with certificates made by the openssl tool.
class FreeRdpCertificateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void describes_what_openssl_shows();
    void not_a_certificate();
    void self_signed_is_not_vouched_for();
    void authority_vouches_only_for_the_names_it_signed_data();
    void authority_vouches_only_for_the_names_it_signed();

private:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QByteArray read(const QString& name) const;
    QString openssl(const QStringList& arguments, const QByteArray& input = {});
    void issue(const QString& name, const QString& subject, const QByteArray& extensions);

    QTemporaryDir dir_;
    std::unique_ptr<TestAuthority> authority_;
};

QByteArray FreeRdpCertificateTest::read(const QString& name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString FreeRdpCertificateTest::openssl(const QStringList& arguments, const QByteArray& input)
{
    const key_tools::Run run = key_tools::run("openssl", arguments, input);
    if (!run.ok())
        qWarning("openssl %s: %s", qPrintable(arguments.join(' ')), run.errors.constData());
    return QString::fromUtf8(run.output);
}

void FreeRdpCertificateTest::issue(const QString& name, const QString& subject, const QByteArray& extensions)
{
    QVERIFY2(authority_->issue(name, subject, extensions), qPrintable(authority_->error()));
}

void FreeRdpCertificateTest::initTestCase()
{
    QVERIFY(dir_.isValid());
    // A self-signed server certificate, an authority, and a certificate it signed for two names.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", path("self.key"),
             "-out", path("self.pem"), "-subj", "/CN=rdp.example/O=Kestrune Tests"});
    authority_ = std::make_unique<TestAuthority>(dir_.path());
    QVERIFY2(authority_->error().isEmpty(), qPrintable(authority_->error()));
    const QByteArray names = "subjectAltName=DNS:rdp.example,IP:10.9.8.7\n";
    issue("server", "/CN=rdp.example", names + "extendedKeyUsage=serverAuth\n");
    // What the authority may also have signed, none of it a server's certificate for the host.
    issue("client", "/CN=rdp.example", names + "extendedKeyUsage=clientAuth\n");
    issue("mail", "/CN=rdp.example", names + "extendedKeyUsage=emailProtection\n");
    issue("any-use", "/CN=rdp.example", names);
    issue("common-name-only", "/CN=rdp.example", "extendedKeyUsage=serverAuth\n");
    issue("address-as-name", "/CN=10.9.8.7", "subjectAltName=DNS:10.9.8.7\nextendedKeyUsage=serverAuth\n");
    issue("sub-authority", "/CN=rdp.example",
          names + "extendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:TRUE\n");
    // An authority installed on the system that presents its own certificate as the server's;
    // "req -x509" makes an authority's certificate.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout",
             path("authority-as-server.key"), "-out", path("authority-as-server.pem"), "-subj",
             "/CN=rdp.example", "-addext", "subjectAltName=DNS:rdp.example", "-addext",
             "extendedKeyUsage=serverAuth"});
    QVERIFY(!read("self.pem").isEmpty());
    QVERIFY(!read("authority-as-server.pem").isEmpty());
}

void FreeRdpCertificateTest::describes_what_openssl_shows()
{
    const QString shown = openssl({"x509", "-in", path("self.pem"), "-noout", "-fingerprint", "-sha256"});
    const QString fingerprint = shown.section('=', 1).trimmed();
    QCOMPARE(fingerprint.size(), 95);
    const auto described = describe_certificate(read("self.pem"), "rdp.example", 3390, true);
    QVERIFY(described);
    QCOMPARE(described->fingerprint, fingerprint);
    QCOMPARE(described->subject, QString("O=Kestrune Tests,CN=rdp.example"));
    QCOMPARE(described->issuer, QString("O=Kestrune Tests,CN=rdp.example"));
    QCOMPARE(described->host, QString("rdp.example"));
    QCOMPARE(described->port, 3390);
    QVERIFY(described->gateway);
}

void FreeRdpCertificateTest::not_a_certificate()
{
    QVERIFY(!describe_certificate("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
                                  "h", 1, false));
    QVERIFY(!describe_certificate(QByteArray(), "h", 1, false));
    QVERIFY(!system_vouches_for("not pem", "h"));
}

void FreeRdpCertificateTest::self_signed_is_not_vouched_for()
{
    QVERIFY(!system_vouches_for(read("self.pem"), "rdp.example"));
}

void FreeRdpCertificateTest::authority_vouches_only_for_the_names_it_signed_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("authorities");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("vouched");
    QTest::newRow("its name") << "server.pem" << "ca.pem" << "rdp.example" << true;
    QTest::newRow("its address") << "server.pem" << "ca.pem" << "10.9.8.7" << true;
    QTest::newRow("another name") << "server.pem" << "ca.pem" << "other.example" << false;
    QTest::newRow("another address") << "server.pem" << "ca.pem" << "10.9.8.8" << false;
    QTest::newRow("authority not installed") << "server.pem" << "self.pem" << "rdp.example" << false;
    QTest::newRow("no host") << "server.pem" << "ca.pem" << "" << false;
    QTest::newRow("for client authentication") << "client.pem" << "ca.pem" << "rdp.example" << false;
    QTest::newRow("for e-mail") << "mail.pem" << "ca.pem" << "rdp.example" << false;
    QTest::newRow("for no use named") << "any-use.pem" << "ca.pem" << "rdp.example" << false;
    QTest::newRow("common name, no subjectAltName")
        << "common-name-only.pem" << "ca.pem" << "rdp.example" << false;
    QTest::newRow("address written as a name") << "address-as-name.pem" << "ca.pem" << "10.9.8.7" << false;
    QTest::newRow("an authority's certificate signed by it")
        << "sub-authority.pem" << "ca.pem" << "rdp.example" << false;
    QTest::newRow("an installed authority's own certificate")
        << "authority-as-server.pem" << "authority-as-server.pem" << "rdp.example" << false;
}

void FreeRdpCertificateTest::authority_vouches_only_for_the_names_it_signed()
{
    QFETCH(QString, certificate);
    QFETCH(QString, authorities);
    QFETCH(QString, host);
    QFETCH(bool, vouched);
    // OpenSSL takes the system's authorities from this file when it is set.
    ::setenv("SSL_CERT_FILE", qPrintable(path(authorities)), 1);
    ::setenv("SSL_CERT_DIR", qPrintable(dir_.filePath("no-such-folder")), 1);
    QCOMPARE(system_vouches_for(read(certificate), host), vouched);
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
}

KESTRUNE_GUILESS_TEST_MAIN(FreeRdpCertificateTest)
#include "test_freerdp_certificate.moc"
