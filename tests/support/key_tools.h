#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs the SSH and PuTTY key tools for tests. Each fails the calling test (through the
// returned error text) rather than throwing.
namespace key_tools {

struct Run {
    int exit_code = -1;
    QByteArray output;
    QByteArray errors;
    bool ok() const { return exit_code == 0; }
};

// Runs a program to its end (at most 60 s) with no input, or with `input` on its standard input.
Run run(const QString& program, const QStringList& arguments, const QByteArray& input = {});

// An OpenSSH key made by ssh-keygen at `path` (and `path`.pub): type "ed25519", "ecdsa" or
// "rsa"; `pem` writes the old PEM form (PKCS#1 for RSA). Empty when it worked, else the error.
QString make_openssh_key(const QString& path, const QString& type, const QString& passphrase = {},
                         bool pem = false);

// A PPK version 3 file made by puttygen: type "ed25519", "rsa" or "ecdsa". With a passphrase
// it is encrypted with the given Argon2 variant ("argon2id", "argon2i", "argon2d") at a small
// cost so that tests stay quick. Empty when it worked, else the error.
QString make_ppk(const QString& path, const QString& type, const QString& passphrase = {},
                 const QString& kdf = "argon2id", const QString& comment = "kestrune test key");

// The public half of a key file as puttygen prints it for OpenSSH ("type base64 comment").
QString ppk_public_openssh(const QString& path, const QString& passphrase = {});

// The first two fields of an OpenSSH public key line: "type base64".
QString without_comment(const QString& public_line);

}  // namespace key_tools
