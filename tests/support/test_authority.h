#pragma once

#include <QByteArray>
#include <QString>

// A certificate authority made with the openssl tool, and the certificates it signs, in a
// folder the test gives: "ca.pem" and "ca.key", then "NAME.pem" and "NAME.key" per certificate,
// each key RSA in the traditional PEM form that every TLS server reads.
class TestAuthority {
public:
    // Makes the authority; error() says why when it could not.
    explicit TestAuthority(const QString& folder);

    QString error() const { return error_; }
    QString path(const QString& name) const;
    // The authority's certificate, for SSL_CERT_FILE to install it as the system's.
    QString certificate_file() const { return path("ca.pem"); }

    // Signs a certificate for `subject` ("/CN=...") with the given extension lines (such as
    // "subjectAltName=IP:127.0.0.1"). False, with error(), when openssl failed.
    bool issue(const QString& name, const QString& subject, const QByteArray& extensions);

private:
    bool openssl(const QStringList& arguments);

    QString folder_;
    QString error_;
};
