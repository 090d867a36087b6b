/*
 * Keeps generic credentials in credentials.table inside the given folder. The table is a JSON
 * object keyed by target name, holding user name, comment and base64 blob, and the whole object is
 * encrypted through a DataProtection built on the same folder. Every read, write and removal loads
 * and decrypts the whole table. Writes and removals re-encrypt and replace the whole file. A table
 * that cannot be read fails every operation, while a missing file counts as an empty table.
 */
#include "platform/standin/standin_credential_manager.h"

#include "platform/standin/standin_files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <utility>

namespace platform::standin {
namespace {

using Table = std::map<QString, GenericCredential>;

const QString TABLE_DESCRIPTION = "Kestrune stand-in credential table";

QString not_found(const QString& target_name)
{
    return QString("No credential is stored under \"%1\".").arg(target_name);
}

// The blob is stored as base64 text because JSON strings cannot carry raw bytes; target names
// become the keys.
QJsonObject to_json(const Table& table)
{
    QJsonObject object;
    for (const auto& [name, credential] : table) {
        object.insert(name, QJsonObject{
                                {"user_name", credential.user_name},
                                {"comment", credential.comment},
                                {"blob", QString::fromLatin1(credential.blob.toBase64())},
                            });
    }
    return object;
}

Table from_json(const QJsonObject& object)
{
    Table table;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // An entry that is not an object reads as an empty object, so its fields come out empty
        // rather than failing the load.
        const QJsonObject entry = it.value().toObject();
        // The key is copied into target_name, so a credential read back always names the key it
        // was stored under.
        table[it.key()] = GenericCredential{
            it.key(),
            entry.value("user_name").toString(),
            QByteArray::fromBase64(entry.value("blob").toString().toLatin1()),
            entry.value("comment").toString(),
        };
    }
    return table;
}

// The whole table; no file yet is the empty table. A table that cannot be decrypted or read is a
// failure, so that a write never replaces it with a table that lost every other credential.
Outcome<Table> load_table(const QString& path, DataProtection& protection)
{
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
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Outcome<Table>::failed("The credential table " + QDir::toNativeSeparators(path)
                                      + " is damaged.");
    return from_json(document.object());
}

Outcome<> store_table(const QString& folder, const QString& path, DataProtection& protection,
                      const Table& table)
{
    // Encryption happens before the folder is made, so a failed protect leaves the disk untouched.
    const QByteArray plain = QJsonDocument(to_json(table)).toJson(QJsonDocument::Compact);
    const Outcome<QByteArray> blob = protection.protect(plain, TABLE_DESCRIPTION);
    if (!blob.ok())
        return Outcome<>::failed(blob.error());
    const Outcome<> made = make_store_folder(folder);
    if (!made.ok())
        return made;
    return replace_file(path, blob.value());
}

}  // namespace

// protection_ is built from folder_, which works only while folder_ is declared before protection_
// in the class.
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
    const auto found = table.value().find(target_name);
    // A name that is absent and a table that cannot be read both come back through failed; only
    // the message tells them apart.
    if (found == table.value().end())
        return Outcome<GenericCredential>::failed(not_found(target_name));
    return found->second;
}

Outcome<> StandinCredentialManager::write(const GenericCredential& credential)
{
    // The size check comes before the table is loaded, so an oversized blob fails without reading
    // or decrypting anything.
    if (credential.blob.size() > MAX_BLOB_SIZE)
        return Outcome<>::failed(QString("The credential holds %1 bytes; at most %2 are accepted.")
                                     .arg(credential.blob.size())
                                     .arg(MAX_BLOB_SIZE));
    const Outcome<Table> loaded = load_table(table_file(), protection_);
    if (!loaded.ok())
        return Outcome<>::failed(loaded.error());
    Table table = loaded.value();
    // An entry already under this target name is replaced whole; all other entries are kept as
    // they were loaded.
    table[credential.target_name] = credential;
    return store_table(folder_, table_file(), protection_, table);
}

Outcome<> StandinCredentialManager::remove(const QString& target_name)
{
    const Outcome<Table> loaded = load_table(table_file(), protection_);
    if (!loaded.ok())
        return Outcome<>::failed(loaded.error());
    Table table = loaded.value();
    // For a map, erase returns 0 or 1. Removing an absent name fails and leaves the file
    // unwritten.
    if (table.erase(target_name) == 0)
        return Outcome<>::failed(not_found(target_name));
    return store_table(folder_, table_file(), protection_, table);
}

}  // namespace platform::standin
