#include "platform/linux/freerdp_certificate.h"
#include "support/key_tools.h"
#include "support/test_environment.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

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

    QTemporaryDir dir_;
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

void FreeRdpCertificateTest::initTestCase()
{
    QVERIFY(dir_.isValid());
    // A self-signed server certificate, an authority, and a certificate it signed for two names.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", path("self.key"),
             "-out", path("self.pem"), "-subj", "/CN=rdp.example/O=Kestrune Tests"});
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", path("ca.key"),
             "-out", path("ca.pem"), "-subj", "/CN=Kestrune Test Authority"});
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("server.key"), "-out",
             path("server.csr"), "-subj", "/CN=rdp.example"});
    QFile extensions(path("server.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=DNS:rdp.example,IP:10.9.8.7\n");
    extensions.close();
    openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
             "-CAcreateserial", "-days", "2", "-extfile", path("server.ext"), "-out", path("server.pem")});
    QVERIFY(!read("self.pem").isEmpty());
    QVERIFY(!read("server.pem").isEmpty());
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
    QTest::addColumn<QString>("authorities");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("vouched");
    QTest::newRow("its name") << "ca.pem" << "rdp.example" << true;
    QTest::newRow("its address") << "ca.pem" << "10.9.8.7" << true;
    QTest::newRow("another name") << "ca.pem" << "other.example" << false;
    QTest::newRow("another address") << "ca.pem" << "10.9.8.8" << false;
    QTest::newRow("authority not installed") << "self.pem" << "rdp.example" << false;
}

void FreeRdpCertificateTest::authority_vouches_only_for_the_names_it_signed()
{
    QFETCH(QString, authorities);
    QFETCH(QString, host);
    QFETCH(bool, vouched);
    // OpenSSL takes the system's authorities from this file when it is set.
    ::setenv("SSL_CERT_FILE", qPrintable(path(authorities)), 1);
    ::setenv("SSL_CERT_DIR", qPrintable(dir_.filePath("no-such-folder")), 1);
    QCOMPARE(system_vouches_for(read("server.pem"), host), vouched);
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
}

KESTRUNE_GUILESS_TEST_MAIN(FreeRdpCertificateTest)
#include "test_freerdp_certificate.moc"
