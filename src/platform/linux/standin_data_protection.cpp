/*
 * Gives protect and unprotect on top of the sealed-blob format, using a master key kept as
 * master.key in the store folder. protect loads that key and creates it on first use through
 * create_file_once, so processes that start together settle on a single key file. unprotect checks
 * the blob's framing first and then only reads an existing key; it never makes one. The key is
 * read from disk again on every call, and the object holds nothing but the folder path.
 */
#include "platform/linux/standin_data_protection.h"

#include "platform/linux/sealed_blob.h"
#include "platform/linux/standin_files.h"

#include <QDir>
#include <QFileInfo>

#include <openssl/crypto.h>

#include <utility>

namespace platform::linux_backend {
namespace {

Outcome<MasterKey> load_key(const QString& path)
{
    Outcome<QByteArray> bytes = read_whole_file(path);
    if (!bytes.ok())
        return Outcome<MasterKey>::failed(bytes.error());
    QByteArray content = bytes.value();
    // Any failure from take is reported with one message naming the path and the expected size,
    // and take's own error text is dropped.
    const Outcome<MasterKey> key = MasterKey::take(content);
    if (!key.ok())
        return Outcome<MasterKey>::failed(QString("The master key %1 is damaged: it must hold %2 bytes.")
                                              .arg(QDir::toNativeSeparators(path))
                                              .arg(MasterKey::SIZE));
    return key;
}

Outcome<MasterKey> load_or_create_key(const QString& folder, const QString& path)
{
    // An existing key file skips creation entirely, even if it later proves damaged.
    if (!QFileInfo::exists(path)) {
        const Outcome<> made = make_store_folder(folder);
        if (!made.ok())
            return Outcome<MasterKey>::failed(made.error());
        const Outcome<MasterKey> fresh = MasterKey::random();
        if (!fresh.ok())
            return fresh;
        QByteArray bytes = fresh.value().bytes();
        // Gives false when another process linked its key first; that is not an error, and the
        // load below then reads the winner's key.
        const Outcome<bool> created = create_file_once(path, bytes);
        // Wipes this temporary copy of the key bytes whether or not the file was created.
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
        if (!created.ok())
            return Outcome<MasterKey>::failed(created.error());
    }
    // Reads back from disk even after creating, so the key used is the one in the file and not the
    // fresh one that may have lost the race.
    return load_key(path);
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
    const Outcome<MasterKey> key = load_or_create_key(folder_, master_key_file());
    if (!key.ok())
        return Outcome<QByteArray>::failed(key.error());
    return seal_blob(key.value(), data, description);
}

Outcome<UnprotectedData> StandinDataProtection::unprotect(const QByteArray& blob)
{
    // Framing is checked before the key, so a malformed blob reports its frame error even when no
    // key file exists.
    const Outcome<FramedBlob> framed = frame_of(blob);
    if (!framed.ok())
        return Outcome<UnprotectedData>::failed(framed.error());
    // Without a key of its own the user cannot have made the blob; none is created here.
    if (!QFileInfo::exists(master_key_file()))
        return Outcome<UnprotectedData>::failed(UNDECRYPTABLE);
    const Outcome<MasterKey> key = load_key(master_key_file());
    if (!key.ok())
        return Outcome<UnprotectedData>::failed(key.error());
    return open_blob(key.value(), framed.value());
}

}  // namespace platform::linux_backend
