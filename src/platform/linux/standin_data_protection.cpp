#include "platform/linux/standin_data_protection.h"

#include "platform/linux/standin_files.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <utility>

namespace platform::linux_backend {
namespace {

constexpr int KEY_SIZE = 32;
constexpr int NONCE_SIZE = 12;
constexpr int TAG_SIZE = 16;
constexpr char MAGIC[] = "KSDP";
constexpr int MAGIC_SIZE = 4;
constexpr char VERSION = 1;
constexpr int HEADER_SIZE = MAGIC_SIZE + 1 + 4;

const QString UNDECRYPTABLE = "The data cannot be decrypted by the current user.";

// The key never outlives the call that needed it.
class MasterKey {
public:
    MasterKey() { bytes_.fill(0); }
    ~MasterKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    MasterKey(const MasterKey&) = delete;
    MasterKey& operator=(const MasterKey&) = delete;

    unsigned char* data() { return bytes_.data(); }

private:
    std::array<unsigned char, KEY_SIZE> bytes_;
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }

unsigned char* bytes_of(QByteArray& array) { return reinterpret_cast<unsigned char*>(array.data()); }

const unsigned char* bytes_of(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

Outcome<> load_key(const QString& path, MasterKey& key)
{
    Outcome<QByteArray> bytes = read_whole_file(path);
    if (!bytes.ok())
        return Outcome<>::failed(bytes.error());
    QByteArray content = bytes.value();
    const bool whole = content.size() == KEY_SIZE;
    if (whole)
        std::copy(content.cbegin(), content.cend(), key.data());
    OPENSSL_cleanse(content.data(), size_t(content.size()));
    if (!whole)
        return Outcome<>::failed(QString("The master key %1 is damaged: it must hold %2 bytes.")
                                     .arg(QDir::toNativeSeparators(path))
                                     .arg(KEY_SIZE));
    return Done{};
}

Outcome<> load_or_create_key(const QString& folder, const QString& path, MasterKey& key)
{
    if (!QFileInfo::exists(path)) {
        const Outcome<> made = make_store_folder(folder);
        if (!made.ok())
            return made;
        QByteArray fresh(KEY_SIZE, '\0');
        if (RAND_bytes(bytes_of(fresh), KEY_SIZE) != 1)
            return Outcome<>::failed("No random bytes are available for a master key.");
        const Outcome<bool> created = create_file_once(path, fresh);
        OPENSSL_cleanse(fresh.data(), size_t(fresh.size()));
        if (!created.ok())
            return Outcome<>::failed(created.error());
    }
    return load_key(path, key);
}

QByteArray header(const QString& description)
{
    const QByteArray text = description.toUtf8();
    QByteArray out(MAGIC, MAGIC_SIZE);
    out += VERSION;
    char length[4];
    qToBigEndian(quint32(text.size()), length);
    out += QByteArray(length, 4);
    out += text;
    return out;
}

Outcome<QByteArray> encrypt(MasterKey& key, const QByteArray& aad, const QByteArray& data)
{
    QByteArray nonce(NONCE_SIZE, '\0');
    if (RAND_bytes(bytes_of(nonce), NONCE_SIZE) != 1)
        return Outcome<QByteArray>::failed("No random bytes are available for a nonce.");
    QByteArray sealed(data.size(), '\0');
    QByteArray tag(TAG_SIZE, '\0');
    const CipherContext context = new_context();
    int length = 0;
    int final_length = 0;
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
    return nonce + sealed + tag;
}

Outcome<QByteArray> decrypt(MasterKey& key, const QByteArray& aad, const QByteArray& nonce,
                            const QByteArray& sealed, QByteArray tag)
{
    QByteArray plain(sealed.size(), '\0');
    const CipherContext context = new_context();
    int length = 0;
    int final_length = 0;
    const bool ok = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                              bytes_of(nonce)) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(aad), int(aad.size())) == 1
        && EVP_DecryptUpdate(context.get(), bytes_of(plain), &length, bytes_of(sealed),
                             int(sealed.size())) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), bytes_of(plain) + length, &final_length) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return Outcome<QByteArray>::failed(UNDECRYPTABLE);
    }
    return plain;
}

}  // namespace

StandinDataProtection::StandinDataProtection(QString folder) : folder_(std::move(folder)) {}

QString StandinDataProtection::master_key_file() const
{
    return QDir(folder_).filePath("master.key");
}

Outcome<QByteArray> StandinDataProtection::protect(const QByteArray& data,
                                                   const QString& description)
{
    MasterKey key;
    const Outcome<> loaded = load_or_create_key(folder_, master_key_file(), key);
    if (!loaded.ok())
        return Outcome<QByteArray>::failed(loaded.error());
    const QByteArray aad = header(description);
    const Outcome<QByteArray> sealed = encrypt(key, aad, data);
    if (!sealed.ok())
        return sealed;
    return aad + sealed.value();
}

Outcome<UnprotectedData> StandinDataProtection::unprotect(const QByteArray& blob)
{
    const auto not_a_blob = [] {
        return Outcome<UnprotectedData>::failed("The data is not a protected blob.");
    };
    if (blob.size() < HEADER_SIZE || !blob.startsWith(QByteArray(MAGIC, MAGIC_SIZE))
        || blob.at(MAGIC_SIZE) != VERSION)
        return not_a_blob();
    const quint32 description_size = qFromBigEndian<quint32>(blob.constData() + MAGIC_SIZE + 1);
    const qint64 aad_size = qint64(HEADER_SIZE) + description_size;
    if (blob.size() < aad_size + NONCE_SIZE + TAG_SIZE)
        return not_a_blob();
    // Without a key of its own the user cannot have made the blob; none is created here.
    if (!QFileInfo::exists(master_key_file()))
        return Outcome<UnprotectedData>::failed(UNDECRYPTABLE);
    MasterKey key;
    const Outcome<> loaded = load_key(master_key_file(), key);
    if (!loaded.ok())
        return Outcome<UnprotectedData>::failed(loaded.error());
    const int aad_length = int(aad_size);
    const int sealed_size = blob.size() - aad_length - NONCE_SIZE - TAG_SIZE;
    const QByteArray aad = blob.left(aad_length);
    const Outcome<QByteArray> plain =
        decrypt(key, aad, blob.mid(aad_length, NONCE_SIZE),
                blob.mid(aad_length + NONCE_SIZE, sealed_size), blob.right(TAG_SIZE));
    if (!plain.ok())
        return Outcome<UnprotectedData>::failed(plain.error());
    return UnprotectedData{plain.value(), QString::fromUtf8(aad.mid(HEADER_SIZE))};
}

}  // namespace platform::linux_backend
