#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct ssh_key_struct;

// A private key held by the SSH client, usable for public-key authentication.
class SshPrivateKey {
public:
    // From unencrypted PEM text held in memory, ended by a zero byte: PKCS#1 RSA, or the
    // OpenSSH private-key format.
    static SshPrivateKey from_pem(const char* pem);
    static SshPrivateKey from_pem(const QByteArray& pem) { return from_pem(pem.constData()); }
    // From a key file, with its passphrase when it is encrypted. Never asks anyone for one.
    static SshPrivateKey from_file(const QString& path, const QByteArray* passphrase);

    // The public half as one OpenSSH line without a comment: "ssh-ed25519 AAAA…".
    QString public_openssh() const;
    ssh_key_struct* handle() const { return key_.get(); }

private:
    explicit SshPrivateKey(ssh_key_struct* key);
    std::shared_ptr<ssh_key_struct> key_;
};
