#pragma once

#include "profiles/connection.h"
#include "support/sshd_fixture.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What the SSH session tests log in to: an sshd on loopback, client keys in every form the
// product reads (made by ssh-keygen and puttygen, all but "stranger" authorized), and the
// product's own known_hosts trusting the server.
class SshSessionSetup {
public:
    static QString key_passphrase() { return "open sesame"; }
    static QString ppk_passphrase() { return "ppk pass"; }

    // Starts sshd and makes the keys; false with error() when something is missing.
    bool start();
    QString error() const { return error_; }

    // A key file by name: "id_ed25519", "locked_ed25519" (key_passphrase), "rsa_key.pem"
    // (PKCS#1), "rsa.ppk" and "ed25519.PPK" (both ppk_passphrase), "ppk_as.key" (a copy of
    // rsa.ppk), "stranger" (not authorized).
    QString key(const QString& name) const { return keys_.filePath(name); }

    // The product's known_hosts with the server's key under the entry for each port, and
    // nothing else.
    void trust(const QList<int>& ports) const;

    // An SSH profile for the server, logging in with the key of that name as the account the
    // tests run as; with an empty name, by password as the password account.
    ConnectionPtr profile(const QString& key_name) const;
    ConnectionPtr profile_at(int port, const QString& key_name) const;

    SshdFixture sshd;

private:
    bool make_keys();
    bool copy_keys(const QString& folder);

    QTemporaryDir keys_;
    QString error_;
};
