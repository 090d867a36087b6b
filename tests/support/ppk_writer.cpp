/*
 * Builds PPK version 3 key files from parts a test chooses, using SSH wire encodings, OpenSSL for
 * keys, HMAC and AES, and libargon2 for key derivation. file() joins the public and private blobs
 * into the text layout. For "aes256-cbc" it pads the private blob, derives one Argon2 output,
 * encrypts with its first 48 bytes and MACs with its last 32. Otherwise it stores the blob as is
 * and MACs with an empty key.
 */
#include "support/ppk_writer.h"

#include <argon2.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <QStringList>

namespace ppk_writer {

QByteArray wire_string(const QByteArray& bytes)
{
    const quint32 size = quint32(bytes.size());
    QByteArray out;
    // A four-byte big-endian length goes before the bytes; a 51-byte blob gets the prefix 00 00 00
    // 33.
    out.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    return out + bytes;
}

QByteArray wire_mpint(const QByteArray& magnitude)
{
    QByteArray bytes = magnitude;
    // Leading zeros are dropped and one is put back only for the sign bit: 00 00 80 01 becomes 00
    // 80 01, stored with length 3.
    while (!bytes.isEmpty() && bytes[0] == '\0')
        bytes.remove(0, 1);
    if (!bytes.isEmpty() && (static_cast<unsigned char>(bytes[0]) & 0x80))
        bytes.prepend('\0');
    return wire_string(bytes);
}

Ed25519Pair ed25519_pair(int leading_zero_bytes)
{
    for (;;) {
        unsigned char seed[32];
        RAND_bytes(seed, sizeof seed);
        for (int i = 0; i < leading_zero_bytes; ++i)
            seed[i] = 0;
        // Retrying when the next byte is zero makes the count of leading zero bytes exactly
        // leading_zero_bytes, not more.
        if (seed[leading_zero_bytes] == 0)
            continue;
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
        unsigned char public_key[32];
        std::size_t length = sizeof public_key;
        EVP_PKEY_get_raw_public_key(key, public_key, &length);
        EVP_PKEY_free(key);
        return {QByteArray(reinterpret_cast<char*>(seed), 32),
                QByteArray(reinterpret_cast<char*>(public_key), 32)};
    }
}

namespace {

QByteArray number(const EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(key, name, &value);
    // BN_bn2bin writes the minimal unsigned big-endian form, with no leading zero bytes;
    // wire_mpint adds any sign byte later.
    QByteArray bytes(BN_num_bytes(value), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(value);
    return bytes;
}

QByteArray hmac_sha256(const QByteArray& key, const QByteArray& data)
{
    // Unencrypted files MAC with an empty key, which is passed as a valid pointer with length
    // zero.
    static const unsigned char no_key = 0;
    unsigned char digest[32];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.isEmpty() ? &no_key : reinterpret_cast<const unsigned char*>(key.constData()),
         key.size(), reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size()),
         digest, &size);
    return QByteArray(reinterpret_cast<char*>(digest), int(size));
}

QByteArray argon2(const Contents& c)
{
    // Any kdf name other than "Argon2d" or "Argon2i" falls through to Argon2id.
    const argon2_type type = c.kdf == "Argon2d" ? Argon2_d : c.kdf == "Argon2i" ? Argon2_i : Argon2_id;
    // 80 bytes are split by aes_encrypt and file(): bytes 0–31 are the AES key, 32–47 the IV,
    // 48–79 the MAC key.
    QByteArray out(80, '\0');
    const QByteArray password = c.passphrase.toUtf8();
    argon2_hash(quint32(c.passes), quint32(c.memory), quint32(c.parallelism), password.constData(),
                std::size_t(password.size()), c.salt.constData(), std::size_t(c.salt.size()),
                out.data(), 80, nullptr, 0, type, ARGON2_VERSION_13);
    return out;
}

QByteArray aes_encrypt(const QByteArray& material, const QByteArray& plaintext)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    QByteArray out(plaintext.size() + 16, '\0');
    int written = 0;
    int finished = 0;
    const auto* key = reinterpret_cast<const unsigned char*>(material.constData());
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, key + 32);
    // With padding off, the input must already be a multiple of 16 bytes. The output is then the
    // same length as the input, and the 16 extra bytes reserved above are cut off by the truncate.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                      reinterpret_cast<const unsigned char*>(plaintext.constData()), plaintext.size());
    EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written, &finished);
    EVP_CIPHER_CTX_free(context);
    out.truncate(written + finished);
    return out;
}

QStringList base64_lines(const QByteArray& bytes)
{
    const QString text = QString::fromLatin1(bytes.toBase64());
    QStringList lines;
    // An ed25519 public blob of 51 bytes gives 68 Base64 characters, so two lines of 64 and 4.
    for (int at = 0; at < text.size(); at += 64)
        lines << text.mid(at, 64);
    return lines;
}

}  // namespace

RsaNumbers rsa_numbers(int bits)
{
    EVP_PKEY* key = EVP_RSA_gen(unsigned(bits));
    RsaNumbers numbers{number(key, OSSL_PKEY_PARAM_RSA_E),       number(key, OSSL_PKEY_PARAM_RSA_N),
                       number(key, OSSL_PKEY_PARAM_RSA_D),       number(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
                       number(key, OSSL_PKEY_PARAM_RSA_FACTOR2), number(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
    EVP_PKEY_free(key);
    return numbers;
}

QByteArray ed25519_public_blob(const QByteArray& public_key)
{
    return wire_string("ssh-ed25519") + wire_string(public_key);
}

QByteArray rsa_public_blob(const RsaNumbers& numbers)
{
    return wire_string("ssh-rsa") + wire_mpint(numbers.e) + wire_mpint(numbers.n);
}

QByteArray rsa_private_blob(const RsaNumbers& numbers)
{
    return wire_mpint(numbers.d) + wire_mpint(numbers.p) + wire_mpint(numbers.q) +
           wire_mpint(numbers.iqmp);
}

QString mac(const Contents& c, const QByteArray& mac_key, const QByteArray& plaintext)
{
    const QByteArray input = wire_string(c.algorithm.toUtf8()) + wire_string(c.encryption.toUtf8()) +
                             wire_string(c.comment.toUtf8()) + wire_string(c.public_blob) +
                             wire_string(plaintext);
    return QString::fromLatin1(hmac_sha256(mac_key, input).toHex());
}

QByteArray file(const Contents& c)
{
    const bool encrypted = c.encryption == "aes256-cbc";
    QByteArray plaintext = c.private_blob;
    QByteArray stored = plaintext;
    QByteArray mac_key;
    if (encrypted) {
        // Padding goes up to a multiple of 16 because the cipher adds none; a 55-byte blob becomes
        // 64 bytes.
        while (plaintext.size() % 16 != 0)
            plaintext.append(char(0x5a));
        const QByteArray material = argon2(c);
        stored = aes_encrypt(material, plaintext);
        // The last 32 of the 80 derived bytes key the HMAC. For unencrypted files mac_key stays
        // empty.
        mac_key = material.mid(48, 32);
    }
    QStringList lines{"PuTTY-User-Key-File-3: " + c.algorithm, "Encryption: " + c.encryption,
                      "Comment: " + c.comment};
    const QStringList public_lines = base64_lines(c.public_blob);
    lines << QString("Public-Lines: %1").arg(public_lines.size()) << public_lines;
    if (encrypted) {
        lines << "Key-Derivation: " + c.kdf << QString("Argon2-Memory: %1").arg(c.memory)
              << QString("Argon2-Passes: %1").arg(c.passes)
              << QString("Argon2-Parallelism: %1").arg(c.parallelism)
              << "Argon2-Salt: " + QString::fromLatin1(c.salt.toHex());
    }
    const QStringList private_lines = base64_lines(stored);
    lines << QString("Private-Lines: %1").arg(private_lines.size()) << private_lines;
    // The MAC covers the padded plaintext, not the ciphertext, so a reader must decrypt before it
    // can check the MAC.
    lines << "Private-MAC: " + mac(c, mac_key, plaintext);
    // Every line, the MAC line included, ends with LF.
    return (lines.join('\n') + '\n').toUtf8();
}

}  // namespace ppk_writer
