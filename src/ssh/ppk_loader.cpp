/*
 * Loads a PuTTY PPK version 3 key from its bytes. The bytes must be strict UTF-8. The parsed file
 * gives the public and private blocks, and for aes256-cbc Argon2 turns the passphrase and the
 * file's own salt and costs into 80 bytes: a 32-byte AES key, a 16-byte IV and a 32-byte MAC key.
 * The private block is decrypted, and an HMAC-SHA-256 over the algorithm, encryption, comment,
 * public blob and plaintext must match Private-MAC before any key number is read. The plaintext is
 * then cut into SSH wire strings and handed to the ppk_keys functions, whose PEM text becomes the
 * SshPrivateKey.
 */
#include "ssh/ppk_loader.h"

#include "common/failure.h"
#include "ssh/ppk_file.h"
#include "ssh/ppk_keys.h"
#include "ssh/secret_bytes.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QFile>
#include <QTextCodec>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// The Argon2 output is split in this order: AES key, IV, then the 32 bytes left over as the MAC
// key (80 - 32 - 16 = 32).
const std::size_t KEY_MATERIAL = 80;
const std::size_t AES_KEY = 32;
const std::size_t AES_IV = 16;
const std::size_t AES_BLOCK = 16;
// A key file sets its own derivation cost. Above these it would hold a connection attempt for
// minutes or take gigabytes; PuTTY's own keys stay far below them.
const quint32 MAX_ARGON2_MEMORY_KIB = 1024 * 1024;
const quint32 MAX_ARGON2_PASSES = 1000;
// Argon2 starts one thread per lane, so the lane count is as much a cost as memory and passes.
const quint32 MAX_ARGON2_LANES = 64;

// Holds the plaintext of the private block and the HMAC key that proves it; the key stays empty
// for an unencrypted file.
struct Unlocked {
    SecretBytes plaintext;
    SecretBytes mac_key;
};

const unsigned char* bytes_of(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// Refuses the file on any invalid sequence and on a sequence cut off at the end; the converter
// state counts both.
QString strict_utf8(const QByteArray& bytes)
{
    // The byte-order mark is kept, so that a file starting with one is not a version 3 file.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        throw Failure("The PPK file is not UTF-8 text");
    return text;
}

QString required(const PpkFile& file, const QString& name)
{
    const std::optional<QString> value = file.value(name);
    if (!value)
        throw Failure(QString("The encrypted PPK file has no %1 line").arg(name));
    return *value;
}

// Reads a required header as a 32-bit unsigned Argon2 parameter. Both "-1" and "4294967296" are
// refused as out of range, and a number too large even for qint64 comes back held at its maximum
// and is refused the same way.
quint32 argon2_number(const PpkFile& file, const QString& name)
{
    const QString text = required(file, name);
    const std::optional<qint64> number = ppk_whole_number(text);
    if (!number)
        throw Failure(QString("The PPK %1 \"%2\" is not a whole number").arg(name, text));
    if (*number < 0 || *number > std::numeric_limits<quint32>::max())
        throw Failure(QString("The PPK %1 %2 is out of range").arg(name, text));
    return quint32(*number);
}

argon2_type argon2_variant(const QString& name)
{
    if (name == "Argon2d")
        return Argon2_d;
    if (name == "Argon2i")
        return Argon2_i;
    if (name == "Argon2id")
        return Argon2_id;
    throw Failure(QString("Unsupported PPK key derivation: %1").arg(name));
}

QByteArray salt_bytes(const QString& hex)
{
    const bool digits_only = std::all_of(hex.begin(), hex.end(), [](QChar c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    // QByteArray::fromHex skips characters that are not hex digits without failing, so the text is
    // checked first; an odd length such as "0a1" is refused too.
    if (!digits_only || hex.size() % 2 != 0)
        throw Failure("The PPK Argon2-Salt is not hexadecimal");
    return QByteArray::fromHex(hex.toLatin1());
}

SecretBytes derive_key_material(const PpkFile& file, const QString& passphrase)
{
    // The variant and all three costs are checked before the salt is read and before Argon2
    // reserves memory; a file asking for 2 GiB stops at the memory limit.
    const argon2_type variant = argon2_variant(required(file, "Key-Derivation"));
    const quint32 memory = argon2_number(file, "Argon2-Memory");
    const quint32 passes = argon2_number(file, "Argon2-Passes");
    const quint32 lanes = argon2_number(file, "Argon2-Parallelism");
    if (memory > MAX_ARGON2_MEMORY_KIB)
        throw Failure(QString("The PPK key asks for %1 KiB of Argon2 memory; at most %2 KiB (1 GiB) "
                              "are allowed")
                          .arg(memory)
                          .arg(MAX_ARGON2_MEMORY_KIB));
    if (passes > MAX_ARGON2_PASSES)
        throw Failure(QString("The PPK key asks for %1 Argon2 passes; at most %2 are allowed")
                          .arg(passes)
                          .arg(MAX_ARGON2_PASSES));
    if (lanes > MAX_ARGON2_LANES)
        throw Failure(QString("The PPK key asks for %1 Argon2 lanes; at most %2 are allowed")
                          .arg(lanes)
                          .arg(MAX_ARGON2_LANES));
    const QByteArray salt = salt_bytes(required(file, "Argon2-Salt"));
    const QByteArray utf8 = passphrase.toUtf8();
    SecretBytes password(bytes_of(utf8), std::size_t(utf8.size()));
    // The UTF-8 copy is wiped as soon as the secret copy exists, so of these two only the
    // SecretBytes still holds the passphrase.
    OPENSSL_cleanse(const_cast<char*>(utf8.constData()), std::size_t(utf8.size()));
    SecretBytes material(KEY_MATERIAL);
    // An empty passphrase still passes a non-null pointer, with length 0. The raw 80-byte result
    // goes straight into material, with no encoded form requested, and Argon2 version 0x13 is
    // used.
    const int result = argon2_hash(passes, memory, lanes, password.empty() ? "" : password.chars(),
                                   password.size(), salt.constData(), std::size_t(salt.size()),
                                   material.data(), material.size(), nullptr, 0, variant,
                                   ARGON2_VERSION_13);
    if (result != ARGON2_OK)
        throw Failure(QString("The PPK key derivation failed: %1")
                          .arg(argon2_error_message(result)));
    return material;
}

SecretBytes decrypt(const QByteArray& blob, const SecretBytes& material)
{
    // With padding off, AES-CBC accepts only whole 16-byte blocks, so a blob of any other size is
    // refused before any decryption.
    if (blob.size() % int(AES_BLOCK) != 0)
        throw Failure("The encrypted PPK private data is not a whole number of 16-byte blocks");
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
        EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // EVP_DecryptUpdate may write up to one block more than it reads, so the buffer holds an extra
    // block; resize_down then trims it to what was written and wipes the rest.
    SecretBytes plaintext(std::size_t(blob.size()) + AES_BLOCK);
    int written = 0;
    int finished = 0;
    // With padding off the last block is kept as it is and EVP_DecryptFinal_ex adds nothing, so
    // finished stays 0 and the whole plaintext, padding included, goes into the MAC.
    if (!context ||
        !EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, material.data(),
                            material.data() + AES_KEY) ||
        !EVP_CIPHER_CTX_set_padding(context.get(), 0) ||
        !EVP_DecryptUpdate(context.get(), plaintext.data(), &written, bytes_of(blob),
                           blob.size()) ||
        !EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &finished))
        throw Failure("The PPK private data cannot be decrypted");
    plaintext.resize_down(std::size_t(written + finished));
    return plaintext;
}

Unlocked unlock(const PpkFile& file, const QString& encryption, const QByteArray& private_blob,
                const QString& passphrase)
{
    Unlocked unlocked;
    if (encryption == "none") {
        unlocked.plaintext = SecretBytes(bytes_of(private_blob), std::size_t(private_blob.size()));
        return unlocked;
    }
    if (encryption != "aes256-cbc")
        throw Failure(QString("Unsupported PPK encryption: %1").arg(encryption));
    const SecretBytes material = derive_key_material(file, passphrase);
    unlocked.plaintext = decrypt(private_blob, material);
    unlocked.mac_key = SecretBytes(material.data() + AES_KEY + AES_IV,
                                   KEY_MATERIAL - AES_KEY - AES_IV);
    return unlocked;
}

void append_string(SecretBytes& out, const unsigned char* data, std::size_t size)
{
    const unsigned char length[4] = {static_cast<unsigned char>(size >> 24),
                                     static_cast<unsigned char>(size >> 16),
                                     static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size)};
    out.append(length, 4);
    out.append(data, size);
}

void append_string(SecretBytes& out, const QByteArray& bytes)
{
    append_string(out, bytes_of(bytes), std::size_t(bytes.size()));
}

// The MAC input is five wire strings in this order. A change to any of them, or a wrong passphrase
// that gives a different key and plaintext, changes the digest.
void check_mac(const PpkFile& file, const QString& encryption, const QString& comment,
               const QByteArray& public_blob, const Unlocked& unlocked)
{
    SecretBytes input;
    append_string(input, file.algorithm.toUtf8());
    append_string(input, encryption.toUtf8());
    append_string(input, comment.toUtf8());
    append_string(input, public_blob);
    append_string(input, unlocked.plaintext.data(), unlocked.plaintext.size());
    // An unencrypted file has an empty key; HMAC still gets a valid pointer, with length 0.
    static const unsigned char no_key = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!HMAC(EVP_sha256(), unlocked.mac_key.empty() ? &no_key : unlocked.mac_key.data(),
              int(unlocked.mac_key.size()), input.data(), input.size(), digest, &digest_size))
        throw Failure("The PPK MAC cannot be computed");
    // SHA-256 gives 32 bytes, which become 64 lowercase hex characters; the stored text is
    // lowercased too, so either case in the file matches.
    const QByteArray computed =
        QByteArray(reinterpret_cast<const char*>(digest), int(digest_size)).toHex();
    const QByteArray stored = file.value("Private-MAC").value_or(QString()).toLower().toUtf8();
    // Sizes are compared first, and CRYPTO_memcmp takes the same time wherever the first
    // difference lies. A missing Private-MAC becomes empty text and fails the size test.
    if (stored.size() != computed.size() ||
        CRYPTO_memcmp(stored.constData(), computed.constData(), std::size_t(computed.size())) != 0)
        throw Failure("Incorrect PPK passphrase or damaged key");
}

// Reads the SSH wire strings of the plaintext in order, each as secret bytes.
class SecretReader {
public:
    // Holds a reference, so the blob must outlive the reader. Each next() moves past one wire
    // string. Fewer than four bytes left for a length fail in ppk_field_span, and a length running
    // past the end gives only what remains.
    explicit SecretReader(const SecretBytes& blob) : blob_(blob) {}
    SecretBytes next()
    {
        const PpkFieldSpan span = ppk_field_span(blob_.data(), qint64(blob_.size()), offset_);
        offset_ = span.next;
        return SecretBytes(blob_.data() + span.start, std::size_t(span.size));
    }

private:
    const SecretBytes& blob_;
    qint64 offset_ = 0;
};

SshPrivateKey ed25519_key(const QByteArray& public_blob, const SecretBytes& plaintext,
                          const QString& comment)
{
    // The public blob holds the type and then the key; the type is skipped here, not checked.
    const qint64 after_type = ppk_field(public_blob, 0).second;
    const QByteArray stored_public = ppk_field(public_blob, after_type).first;
    const SecretBytes scalar = SecretReader(plaintext).next();
    // The private key is stored as a number, so it may carry leading zero bytes or be shorter than
    // 32. The zeros are stripped and the rest is right-aligned: 33 bytes starting with 00 give 32,
    // and 31 bytes land at seed[1..31] with seed[0] zero.
    std::size_t first = 0;
    while (first < scalar.size() && scalar[first] == 0)
        ++first;
    const std::size_t length = scalar.size() - first;
    if (length > 32)
        throw Failure("The PPK Ed25519 private key is longer than 32 bytes");
    SecretBytes seed(32);
    std::copy(scalar.data() + first, scalar.data() + scalar.size(), seed.data() + 32 - length);
    // The public key derived from the seed must equal the stored one; otherwise the private part
    // does not belong to this public key.
    const QByteArray derived_public = ed25519_public_key(seed);
    if (derived_public != stored_public)
        throw Failure("PPK public/private key mismatch");
    const SecretBytes pem = openssh_ed25519_pem(seed, derived_public, comment);
    return SshPrivateKey::from_pem(pem.chars());
}

SshPrivateKey rsa_key(const QByteArray& public_blob, const SecretBytes& plaintext)
{
    const auto [type, after_type] = ppk_field(public_blob, 0);
    if (type != "ssh-rsa")
        throw Failure("The PPK public key is not an ssh-rsa key");
    const auto [e, after_e] = ppk_field(public_blob, after_type);
    const auto [n, after_n] = ppk_field(public_blob, after_e);
    if (after_n < public_blob.size())
        throw Failure("The PPK public key has bytes after its RSA numbers");
    // The private block holds d, p, q and iqmp in this order.
    SecretReader numbers(plaintext);
    const SecretBytes d = numbers.next();
    const SecretBytes p = numbers.next();
    const SecretBytes q = numbers.next();
    const SecretBytes iqmp = numbers.next();
    const SecretBytes pem = rsa_pkcs1_pem(e, n, d, p, q, iqmp);
    return SshPrivateKey::from_pem(pem.chars());
}

}  // namespace

SshPrivateKey load_ppk_key_from_bytes(const QByteArray& bytes, const QString& passphrase)
{
    const PpkFile file = parse_ppk(strict_utf8(bytes));
    const std::optional<QByteArray> public_blob = file.block("Public-Lines");
    if (!public_blob)
        throw Failure("The PPK file has no Public-Lines line");
    const std::optional<QByteArray> private_blob = file.block("Private-Lines");
    if (!private_blob)
        throw Failure("The PPK file has no Private-Lines line");
    const QString encryption = file.value("Encryption").value_or("none");
    const QString comment = file.value("Comment").value_or(QString());
    const Unlocked unlocked = unlock(file, encryption, *private_blob, passphrase);
    // For an unencrypted file the block was copied into unlocked.plaintext, so the parsed copy is
    // wiped now; an encrypted block holds only ciphertext.
    if (encryption == "none")
        OPENSSL_cleanse(const_cast<char*>(private_blob->constData()),
                        std::size_t(private_blob->size()));
    // The type dispatch runs only once the MAC matches, so an unsupported type is reported only
    // for an intact file.
    check_mac(file, encryption, comment, *public_blob, unlocked);
    if (file.algorithm == "ssh-ed25519")
        return ed25519_key(*public_blob, unlocked.plaintext, comment);
    if (file.algorithm == "ssh-rsa")
        return rsa_key(*public_blob, unlocked.plaintext);
    throw Failure(QString("Unsupported PPK key type: %1").arg(file.algorithm));
}

SshPrivateKey load_ppk_key(const QString& path, const QString& passphrase)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QString("Cannot read the PPK file %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll gives no sign of failure itself, so the device error is checked after it.
    if (file.error() != QFileDevice::NoError)
        throw Failure(QString("Cannot read the PPK file %1: %2").arg(path, file.errorString()));
    return load_ppk_key_from_bytes(bytes, passphrase);
}
