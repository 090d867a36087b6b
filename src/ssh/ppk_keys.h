#pragma once

#include "ssh/secret_bytes.h"

#include <QByteArray>
#include <QString>

// Turning the numbers of a PuTTY key into PEM text that the SSH client reads. Every result
// that holds private material is wiped when it goes.

// The raw 32-byte Ed25519 public key that belongs to a 32-byte private seed.
QByteArray ed25519_public_key(const SecretBytes& seed);

// Unencrypted PEM text in OpenSSH's private-key format ("openssh-key-v1") for an Ed25519 key.
SecretBytes openssh_ed25519_pem(const SecretBytes& seed, const QByteArray& public_key,
                                const QString& comment);

// Unencrypted PKCS#1 PEM text of the RSA key with these numbers, each unsigned big-endian.
// The CRT exponents are derived from d, p and q; OpenSSL checks that the key is consistent.
SecretBytes rsa_pkcs1_pem(const QByteArray& e, const QByteArray& n, const SecretBytes& d,
                          const SecretBytes& p, const SecretBytes& q, const SecretBytes& iqmp);
