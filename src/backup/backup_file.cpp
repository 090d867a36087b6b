/*
 * Turns the profile list into an encrypted backup file and back. export_bytes draws a fresh salt
 * and nonce and hands the JSON plaintext to seal; restore_bytes runs unseal and then
 * parse_plaintext. Both directions derive the key with scrypt from the password and salt, then run
 * AES-256-GCM with the application name as associated data. Keys live in SecretBytes, which wipes
 * them at the end of each call, and cipher contexts are freed by their unique_ptr even when a
 * Failure is thrown.
 */
#include "backup/backup_file.h"

#include "common/failure.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>

namespace backup_file {
namespace {

// 32 bytes is the key length AES-256 needs.
constexpr int KEY_SIZE = 32;
// Scrypt needs about 128 * N * r bytes of memory, so these values take 128 * 16384 * 8 = 16 MiB
// per derivation.
constexpr uint64_t SCRYPT_N = 16384;
constexpr uint32_t SCRYPT_R = 8;
constexpr uint32_t SCRYPT_P = 1;

// Key material is wiped before its memory is given back.
struct SecretBytes {
    QByteArray bytes;
    explicit SecretBytes(QByteArray b) : bytes(std::move(b)) {}
    // Copies are forbidden, so each secret has exactly one owner, and that owner wipes it.
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The cipher is chosen first, then the 12-byte nonce length is set, and only then are the key and
// nonce given, because the nonce length must be known before the nonce is loaded.
CipherContext new_gcm_context(bool encrypt, const QByteArray& key, const QByteArray& nonce)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_SIZE, nullptr) != 1
        || EVP_CipherInit_ex(ctx.get(), nullptr, nullptr,
                             reinterpret_cast<const unsigned char*>(key.constData()),
                             reinterpret_cast<const unsigned char*>(nonce.constData()),
                             encrypt ? 1 : 0) != 1)
        throw Failure("The cipher could not be set up");
    return ctx;
}

// A GCM update with a null output buffer feeds associated data. It must come before any ciphertext
// or plaintext update, so both seal and unseal call it right after the context is set up.
void add_associated_data(EVP_CIPHER_CTX* ctx, const QByteArray& associated)
{
    int length = 0;
    if (EVP_CipherUpdate(ctx, nullptr, &length,
                         reinterpret_cast<const unsigned char*>(associated.constData()),
                         associated.size()) != 1)
        throw Failure("The cipher could not be set up");
}

// Throws rather than returning weak bytes when the secure source fails, so an export never goes
// ahead with a predictable salt or nonce.
QByteArray random_bytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw Failure("The system's secure random source is not available");
    return bytes;
}

}  // namespace

QByteArray derive_key(const QString& password, const QByteArray& salt)
{
    // The password's UTF-8 copy is wiped when the function returns or throws. The returned key is
    // not, so callers wrap it in SecretBytes.
    const SecretBytes secret(password.toUtf8());
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr),
                                                          &EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(
        kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, &EVP_KDF_CTX_free);
    if (!ctx)
        throw Failure("Key derivation is not available");
    uint64_t n = SCRYPT_N;
    uint32_t r = SCRYPT_R;
    uint32_t p = SCRYPT_P;
    // constData() of an empty array still points at a terminator, so the empty password is a
    // valid zero-length input rather than a missing one.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<char*>(secret.bytes.constData()),
                                          std::size_t(secret.bytes.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.constData()),
                                          std::size_t(salt.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_end(),
    };
    QByteArray key(KEY_SIZE, '\0');
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(key.data()), KEY_SIZE, params) != 1) {
        // A partly derived key is wiped before the Failure leaves.
        OPENSSL_cleanse(key.data(), KEY_SIZE);
        throw Failure("The key could not be derived from the password");
    }
    return key;
}

QByteArray plaintext(const ConnectionList& connections)
{
    return json_text::one_line(profiles_json(connections));
}

ConnectionList parse_plaintext(const QByteArray& plaintext)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(plaintext, &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure("The backup holds no valid JSON: " + error.errorString());
    if (!document.isArray())
        throw Failure("The backup holds no list of profiles");
    // An empty JSON array gives an empty list. The first entry that is not an object rejects the
    // whole backup, so no partial list is ever returned.
    ConnectionList connections;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject())
            throw Failure("The backup holds an entry that is not a profile");
        connections.append(std::make_shared<Connection>(Connection::from_dict(element.toObject())));
    }
    return connections;
}

QByteArray seal(const QByteArray& plaintext, const QString& password, const QString& app_name,
                const QByteArray& salt, const QByteArray& nonce)
{
    const SecretBytes key(derive_key(password, salt));
    CipherContext ctx = new_gcm_context(true, key.bytes, nonce);
    add_associated_data(ctx.get(), app_name.toUtf8());

    // The header is 5 + 16 + 12 = 33 bytes. For a 100-byte plaintext, the resize makes 33 + 100 +
    // 16 = 149 bytes. The resize keeps the header already copied in.
    QByteArray file = QByteArray(MAGIC, MAGIC_SIZE) + salt + nonce;
    file.resize(HEADER_SIZE + plaintext.size() + TAG_SIZE);
    auto* out = reinterpret_cast<unsigned char*>(file.data()) + HEADER_SIZE;
    int written = 0;
    int finished = 0;
    // GCM's ciphertext is exactly as long as its plaintext. The length check ensures the tag lands
    // right after the last ciphertext byte.
    if (EVP_CipherUpdate(ctx.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(plaintext.constData()),
                         plaintext.size()) != 1
        || EVP_CipherFinal_ex(ctx.get(), out + written, &finished) != 1
        || written + finished != plaintext.size()
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, out + plaintext.size()) != 1)
        throw Failure("The backup could not be encrypted");
    return file;
}

QByteArray unseal(const QByteArray& file, const QString& password, const QString& app_name)
{
    // The magic is checked before the length, so a foreign file is named as such rather than as
    // incomplete. A 49-byte file holds an empty ciphertext.
    if (!file.startsWith(QByteArray(MAGIC, MAGIC_SIZE)))
        throw Failure("Not a Tolvane backup");
    if (file.size() < MINIMUM_SIZE)
        throw Failure("The backup file is incomplete: too short to hold salt, nonce and tag");
    const QByteArray salt = file.mid(MAGIC_SIZE, SALT_SIZE);
    const QByteArray nonce = file.mid(MAGIC_SIZE + SALT_SIZE, NONCE_SIZE);
    // Tracing the 149-byte example: 149 - 33 - 16 = 100 ciphertext bytes.
    const int cipher_size = file.size() - HEADER_SIZE - TAG_SIZE;
    // The copy is kept non-const because setting the tag takes a writable pointer.
    QByteArray tag = file.right(TAG_SIZE);

    const SecretBytes key(derive_key(password, salt));
    CipherContext ctx = new_gcm_context(false, key.bytes, nonce);
    add_associated_data(ctx.get(), app_name.toUtf8());

    // Decrypted bytes land here before the tag is checked. They are returned only when the final
    // step authenticates them.
    QByteArray result(cipher_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    int written = 0;
    int finished = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(file.constData()) + HEADER_SIZE,
                         cipher_size) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) != 1)
        throw Failure("The backup could not be decrypted");
    // Wrong password, damaged bytes and the other application name all look alike here; the
    // caller's fixed sentence already says what to check.
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &finished) != 1)
        throw Failure(QString());
    return result;
}

QByteArray export_bytes(const ConnectionList& connections, const QString& password,
                        const QString& app_name)
{
    // A fresh salt on every export gives a new key, and a fresh nonce too, so no key and nonce
    // pair is ever reused even when the password is.
    return seal(plaintext(connections), password, app_name, random_bytes(SALT_SIZE),
                random_bytes(NONCE_SIZE));
}

ConnectionList restore_bytes(const QByteArray& file, const QString& password,
                             const QString& app_name)
{
    return parse_plaintext(unseal(file, password, app_name));
}

}  // namespace backup_file
