/*
 * Seals and opens protected blobs with AES-256-GCM through OpenSSL. seal_blob builds a header
 * (magic, version byte, big-endian description length, UTF-8 description), passes it as additional
 * authenticated data, encrypts under a fresh random 12-byte nonce and appends nonce, ciphertext
 * and 16-byte tag. Opening takes two steps: frame_of checks only the framing and splits the blob
 * into its parts, then open_blob decrypts and checks the tag over header and ciphertext with a
 * given key. MasterKey holds the 32 key bytes and wipes them when it is destroyed.
 */
#include "platform/linux/sealed_blob.h"

#include <QtEndian>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace platform::linux_backend {
namespace {

constexpr int NONCE_SIZE = 12;
constexpr int TAG_SIZE = 16;
constexpr char MAGIC[] = "KSDP";
constexpr int MAGIC_SIZE = 4;
constexpr char VERSION = 1;
// Four magic bytes, one version byte and four length bytes: 9 bytes, after which the description
// starts.
constexpr int HEADER_SIZE = MAGIC_SIZE + 1 + 4;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The context is freed by EVP_CIPHER_CTX_free when the pointer goes out of scope; it holds null if
// allocation fails, which both callers test first.
CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }

unsigned char* bytes_of(QByteArray& array) { return reinterpret_cast<unsigned char*>(array.data()); }

const unsigned char* bytes_of(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

// For the description "ab" the header is the four magic bytes, the byte 1, the bytes 00 00 00 02,
// then "ab": 11 bytes in all.
QByteArray header(const QString& description)
{
    const QByteArray text = description.toUtf8();
    QByteArray out(MAGIC, MAGIC_SIZE);
    out += VERSION;
    char length[4];
    // The length counts UTF-8 bytes, not characters, so frame_of can find where the description
    // ends.
    qToBigEndian(quint32(text.size()), length);
    out += QByteArray(length, 4);
    out += text;
    return out;
}

}  // namespace

// Fills the array so a key made here has defined contents until take or random fills it.
MasterKey::MasterKey() { bytes_.fill(0); }

// OPENSSL_cleanse is used because a plain fill before destruction may be optimised away.
MasterKey::~MasterKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

MasterKey::MasterKey(const MasterKey& other) : bytes_(other.bytes_) {}

MasterKey& MasterKey::operator=(const MasterKey& other)
{
    bytes_ = other.bytes_;
    return *this;
}

Outcome<MasterKey> MasterKey::take(QByteArray& bytes)
{
    // The input is wiped whether or not its size is right, so the caller's buffer does not keep
    // key bytes even when this fails.
    const bool whole = bytes.size() == SIZE;
    MasterKey key;
    if (whole)
        std::copy(bytes.cbegin(), bytes.cend(), key.bytes_.begin());
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    if (!whole)
        return Outcome<MasterKey>::failed(QString("A master key must hold %1 bytes.").arg(SIZE));
    return key;
}

Outcome<MasterKey> MasterKey::random()
{
    MasterKey key;
    if (RAND_bytes(key.bytes_.data(), SIZE) != 1)
        return Outcome<MasterKey>::failed("No random bytes are available for a master key.");
    return key;
}

QByteArray MasterKey::bytes() const
{
    return QByteArray(reinterpret_cast<const char*>(bytes_.data()), SIZE);
}

Outcome<QByteArray> seal_blob(const MasterKey& key, const QByteArray& data, const QString& description)
{
    const QByteArray aad = header(description);
    // Each seal draws a new nonce, as GCM must not reuse a nonce with the same key.
    QByteArray nonce(NONCE_SIZE, '\0');
    if (RAND_bytes(bytes_of(nonce), NONCE_SIZE) != 1)
        return Outcome<QByteArray>::failed("No random bytes are available for a nonce.");
    // GCM adds no padding, so the ciphertext has exactly the plaintext's length.
    QByteArray sealed(data.size(), '\0');
    QByteArray tag(TAG_SIZE, '\0');
    const CipherContext context = new_context();
    int length = 0;
    int final_length = 0;
    // The chain stops at the first step that fails; the update with a null output feeds the header
    // as authenticated data, and the tag can only be read after the final call.
    const bool ok = context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                              bytes_of(nonce)) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(aad), int(aad.size())) == 1
        && EVP_EncryptUpdate(context.get(), bytes_of(sealed), &length, bytes_of(data),
                             int(data.size())) == 1
        && EVP_EncryptFinal_ex(context.get(), bytes_of(sealed) + length, &final_length) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag.data()) == 1;
    if (!ok)
        return Outcome<QByteArray>::failed("The data could not be encrypted.");
    return aad + nonce + sealed + tag;
}

Outcome<FramedBlob> frame_of(const QByteArray& blob)
{
    const auto not_a_blob = [] {
        return Outcome<FramedBlob>::failed("The data is not a protected blob.");
    };
    // A blob must hold at least the 9 header bytes, start with the magic and carry version 1
    // before its length field is read.
    if (blob.size() < HEADER_SIZE || !blob.startsWith(QByteArray(MAGIC, MAGIC_SIZE))
        || blob.at(MAGIC_SIZE) != VERSION)
        return not_a_blob();
    // The length sits right after the magic and the version byte.
    const quint32 description_size = qFromBigEndian<quint32>(blob.constData() + MAGIC_SIZE + 1);
    // Computed in 64 bits so a length near 4 GiB cannot wrap. For a 50-byte blob with a 10-byte
    // description: aad 19, at least 19 + 12 + 16 = 47 bytes needed, ciphertext 50 - 47 = 3 bytes.
    const qint64 aad_size = qint64(HEADER_SIZE) + description_size;
    if (blob.size() < aad_size + NONCE_SIZE + TAG_SIZE)
        return not_a_blob();
    const int aad_length = int(aad_size);
    const int sealed_size = blob.size() - aad_length - NONCE_SIZE - TAG_SIZE;
    FramedBlob framed;
    framed.authenticated = blob.left(aad_length);
    // The description is taken as written; it is only proven unchanged once open_blob succeeds.
    framed.description = QString::fromUtf8(framed.authenticated.mid(HEADER_SIZE));
    framed.nonce = blob.mid(aad_length, NONCE_SIZE);
    framed.sealed = blob.mid(aad_length + NONCE_SIZE, sealed_size);
    framed.tag = blob.right(TAG_SIZE);
    return framed;
}

Outcome<UnprotectedData> open_blob(const MasterKey& key, const FramedBlob& blob)
{
    QByteArray plain(blob.sealed.size(), '\0');
    // Copied because setting the tag takes a non-const pointer.
    QByteArray tag = blob.tag;
    const CipherContext context = new_context();
    int length = 0;
    int final_length = 0;
    const bool ok = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                              bytes_of(blob.nonce)) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(blob.authenticated),
                             int(blob.authenticated.size())) == 1
        && EVP_DecryptUpdate(context.get(), bytes_of(plain), &length, bytes_of(blob.sealed),
                             int(blob.sealed.size())) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), bytes_of(plain) + length, &final_length) == 1;
    if (!ok) {
        // Wipes whatever plaintext was written before the tag check failed.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return Outcome<UnprotectedData>::failed(UNDECRYPTABLE);
    }
    return UnprotectedData{plain, blob.description};
}

}  // namespace platform::linux_backend
