/*
 * Keeps generic credentials as one JSON object that maps target names to entries, written
 * compactly, encrypted by StandinDataProtection and stored whole as credentials.table in the
 * folder. Each of read, all, write and remove loads and decrypts the whole table; write and remove
 * then encrypt it again and replace the file, so each change rewrites every credential. A table
 * that cannot be loaded stops a write instead of being started over.
 */
#include "platform/linux/standin_credential_manager.h"

#include "platform/linux/credential_texts.h"
#include "platform/linux/standin_files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace platform::linux_backend {
namespace {

// Target name to {"user_name", "comment", "blob" in Base64}.
using Table = QJsonObject;

const QString TABLE_DESCRIPTION = "Kestrune stand-in credential table";

// The blob is stored as Base64 since a JSON string cannot hold arbitrary bytes; Latin-1 suffices
// because Base64 is ASCII.
QJsonObject table_entry(const GenericCredential& credential)
{
    return QJsonObject{
        {"user_name", credential.user_name},
        {"comment", credential.comment},
        {"blob", QString::fromLatin1(credential.blob.toBase64())},
    };
}

// A missing field reads as an empty string or an empty blob.
GenericCredential credential_of(const QString& target_name, const QJsonObject& entry)
{
    return GenericCredential{
        target_name,
        entry.value("user_name").toString(),
        QByteArray::fromBase64(entry.value("blob").toString().toLatin1()),
        entry.value("comment").toString(),
    };
}

// The whole table; no file yet is the empty table. A table that cannot be decrypted or read is a
// failure, so that a write never replaces it with a table that lost every other credential.
Outcome<Table> load_table(const QString& path, DataProtection& protection)
{
    // An absent file is the empty table, so the first write creates it.
    if (!QFileInfo::exists(path))
        return Table{};
    const Outcome<QByteArray> blob = read_whole_file(path);
    if (!blob.ok())
        return Outcome<Table>::failed(blob.error());
    const Outcome<UnprotectedData> plain = protection.unprotect(blob.value());
    if (!plain.ok())
        return Outcome<Table>::failed(plain.error());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(plain.value().data, &error);
    // Valid JSON that is not an object counts as damaged too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Outcome<Table>::failed("The credential table " + QDir::toNativeSeparators(path)
                                      + " is damaged.");
    return document.object();
}

Outcome<> store_table(const QString& folder, const QString& path, DataProtection& protection,
                      const Table& table)
{
    const QByteArray plain = QJsonDocument(table).toJson(QJsonDocument::Compact);
    const Outcome<QByteArray> blob = protection.protect(plain, TABLE_DESCRIPTION);
    if (!blob.ok())
        return Outcome<>::failed(blob.error());
    // The folder is made only after encryption succeeded, then the file is replaced in one step.
    const Outcome<> made = make_store_folder(folder);
    if (!made.ok())
        return made;
    return replace_file(path, blob.value());
}

}  // namespace

StandinCredentialManager::StandinCredentialManager(QString folder)
    : folder_(std::move(folder)), protection_(folder_)
{
}

QString StandinCredentialManager::table_file() const
{
    return QDir(folder_).filePath("credentials.table");
}

Outcome<GenericCredential> StandinCredentialManager::read(const QString& target_name)
{
    const Outcome<Table> table = load_table(table_file(), protection_);
    if (!table.ok())
        return Outcome<GenericCredential>::failed(table.error());
    // A value that is not an object counts as not found.
    const QJsonValue entry = table.value().value(target_name);
    if (!entry.isObject())
        return Outcome<GenericCredential>::missing(credential_not_found(target_name));
    return credential_of(target_name, entry.toObject());
}

Outcome<std::vector<GenericCredential>> StandinCredentialManager::all()
{
    const Outcome<Table> table = load_table(table_file(), protection_);
    if (!table.ok())
        return Outcome<std::vector<GenericCredential>>::failed(table.error());
    std::vector<GenericCredential> credentials;
    // An entry whose value is not an object becomes a credential with empty fields here, whereas
    // read reports it as not found.
    for (auto it = table.value().begin(); it != table.value().end(); ++it)
        credentials.push_back(credential_of(it.key(), it.value().toObject()));
    return credentials;
}

Outcome<> StandinCredentialManager::write(const GenericCredential& credential)
{
    // Checked before loading, so an oversized blob fails without touching the file: 2560 bytes
    // pass, 2561 do not.
    if (credential.blob.size() > MAX_BLOB_SIZE)
        return Outcome<>::failed(credential_too_large(credential.blob.size(), MAX_BLOB_SIZE));
    const Outcome<Table> loaded = load_table(table_file(), protection_);
    if (!loaded.ok())
        return Outcome<>::failed(loaded.error());
    Table table = loaded.value();
    // Inserting replaces any entry already held under the same target name.
    table.insert(credential.target_name, table_entry(credential));
    return store_table(folder_, table_file(), protection_, table);
}

Outcome<> StandinCredentialManager::remove(const QString& target_name)
{
    const Outcome<Table> loaded = load_table(table_file(), protection_);
    if (!loaded.ok())
        return Outcome<>::failed(loaded.error());
    Table table = loaded.value();
    // Removing a name the table lacks reports it missing and leaves the file as it was.
    if (!table.contains(target_name))
        return Outcome<>::missing(credential_not_found(target_name));
    table.remove(target_name);
    return store_table(folder_, table_file(), protection_, table);
}

}  // namespace platform::linux_backend
