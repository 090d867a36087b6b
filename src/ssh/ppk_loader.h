#pragma once

#include "ssh/ssh_private_key.h"

#include <QByteArray>
#include <QString>

// Loads an RSA or Ed25519 key from a PuTTY PPK version 3 file, entirely in memory: proves the
// file's integrity with its MAC, decrypts it when it is protected (Argon2 and AES-256-CBC) and
// hands the key to the SSH client as PEM text that is never written anywhere. The passphrase
// is used only for encrypted files; absent counts as empty. Decrypted material is wiped when
// done. Fails with a text; these are fixed:
//   "Only PuTTY PPK version 3 is supported"
//   "Unsupported PPK encryption: {encryption}"
//   "Incorrect PPK passphrase or damaged key"
//   "PPK public/private key mismatch"
//   "Unsupported PPK key type: {algorithm}"
SshPrivateKey load_ppk_key(const QString& path, const QString& passphrase = QString());

// The same from the file's bytes.
SshPrivateKey load_ppk_key_from_bytes(const QByteArray& bytes, const QString& passphrase);
