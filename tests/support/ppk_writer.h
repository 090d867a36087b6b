#pragma once

#include <QByteArray>
#include <QString>

// Writes PPK version 3 files the way PuTTY lays them out, with any content a test wants, so
// that each field of the format can be varied on its own. Keys come from OpenSSL.
namespace ppk_writer {

QByteArray wire_string(const QByteArray& bytes);
// An SSH integer: unsigned big-endian with a zero byte in front when the top bit is set.
QByteArray wire_mpint(const QByteArray& magnitude);

struct Ed25519Pair {
    QByteArray seed;        // 32 bytes
    QByteArray public_key;  // 32 bytes
};
// A fresh Ed25519 key whose seed starts with `leading_zero_bytes` zero bytes.
Ed25519Pair ed25519_pair(int leading_zero_bytes = 0);

struct RsaNumbers {
    QByteArray e, n, d, p, q, iqmp;  // unsigned big-endian
};
RsaNumbers rsa_numbers(int bits = 2048);

// The public and private blobs PuTTY stores for these keys.
QByteArray ed25519_public_blob(const QByteArray& public_key);
QByteArray rsa_public_blob(const RsaNumbers& numbers);
QByteArray rsa_private_blob(const RsaNumbers& numbers);

struct Contents {
    QString algorithm = "ssh-ed25519";
    QString encryption = "none";
    QString comment = "test key";
    QByteArray public_blob;
    QByteArray private_blob;  // the plaintext
    // Encrypted files only.
    QString passphrase;
    QString kdf = "Argon2id";
    int memory = 64;
    int passes = 1;
    int parallelism = 1;
    QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
};

// The 64 lower-case hex digits of the MAC over these contents and the (padded) plaintext.
QString mac(const Contents& contents, const QByteArray& mac_key, const QByteArray& plaintext);

// The whole file with LF line ends and Base64 lines of 64 characters, encrypted with Argon2 and
// AES-256-CBC when `encryption` is "aes256-cbc" (the plaintext is padded to 16 bytes first).
QByteArray file(const Contents& contents);

}  // namespace ppk_writer
