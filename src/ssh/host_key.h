#pragma once

#include <QByteArray>
#include <QString>

// A server's public host key as the key exchange presents it: the key type name (such as
// ssh-ed25519 or ecdsa-sha2-nistp256) and the public key blob in SSH wire form.
class HostKey {
public:
    HostKey() = default;
    HostKey(QString type_name, QByteArray blob);

    const QString& type_name() const { return type_name_; }
    const QByteArray& blob() const { return blob_; }
    // "SHA256:" and the standard Base64 of the blob's SHA-256 digest without its "=" padding,
    // which is 43 characters long: the form OpenSSH shows.
    QString fingerprint() const;

    bool operator==(const HostKey& other) const;
    bool operator!=(const HostKey& other) const { return !(*this == other); }

private:
    QString type_name_;
    QByteArray blob_;
};

// The first string of a public key blob in SSH wire form: the key type it says it is; empty
// when the blob is too short to hold one.
QByteArray key_blob_type(const QByteArray& blob);
