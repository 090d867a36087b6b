/*
 * Moves the StandinCredentialManager table's credentials and the StandinDataProtection master key
 * file from a folder into the keyring, recording in KeyringMigration how many moved and the first
 * failure. Credentials go first; the key is moved only when they all moved, and the folder is
 * removed only when both steps succeeded. Each step deletes its source only after the keyring
 * accepted the data, and a missing file means there is nothing to move.
 */
#include "platform/linux/keyring_migration.h"

#include "platform/linux/keyring_credential_manager.h"
#include "platform/linux/keyring_data_protection.h"
#include "platform/linux/standin_credential_manager.h"
#include "platform/linux/standin_data_protection.h"
#include "platform/linux/standin_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform::linux_backend {
namespace {

QString cannot_remove(const QString& path)
{
    return "Cannot remove " + QDir::toNativeSeparators(path);
}

void move_credentials(const QString& folder, const std::shared_ptr<Keyring>& keyring,
                      KeyringMigration& migration)
{
    StandinCredentialManager table(folder);
    if (!QFileInfo::exists(table.table_file()))
        return;
    // A table that cannot be read is left whole, and the master key step is then skipped by the
    // caller.
    const Outcome<std::vector<GenericCredential>> all = table.all();
    if (!all.ok()) {
        migration.failure = all.error();
        return;
    }
    KeyringCredentialManager target(keyring);
    QStringList moved;
    // A write succeeds only once the keyring gives back what was written, so the table, which
    // may be the only copy, goes only after every value came back equal.
    for (const GenericCredential& credential : all.value()) {
        const Outcome<> written = target.write(credential);
        if (!written.ok()) {
            migration.failure = written.error();
            break;
        }
        moved << credential.target_name;
    }
    // Counts only the writes before the first failure, e.g. 3 when the fourth of 5 fails.
    migration.credentials = moved.size();
    if (migration.failure.isEmpty()) {
        if (!QFile::remove(table.table_file()))
            migration.failure = cannot_remove(table.table_file());
        return;
    }
    // The keyring holds these now; a copy left behind would be moved again over a newer one.
    for (const QString& name : moved)
        table.remove(name);
}

void move_master_key(const QString& folder, const std::shared_ptr<Keyring>& keyring,
                     KeyringMigration& migration)
{
    // The StandinDataProtection object is made only to learn where its key file lies.
    const QString path = StandinDataProtection(folder).master_key_file();
    if (!QFileInfo::exists(path))
        return;
    Outcome<QByteArray> bytes = read_whole_file(path);
    if (!bytes.ok()) {
        migration.failure = bytes.error();
        return;
    }
    QByteArray content = bytes.value();
    // Content that is not exactly a master key is left in its file and reported, since blobs
    // sealed with it could still need it.
    const Outcome<MasterKey> key = MasterKey::take(content);
    if (!key.ok()) {
        migration.failure = "The master key " + QDir::toNativeSeparators(path) + " is damaged.";
        return;
    }
    // If an earlier run stored the key but could not remove the file, adopt finds its id and
    // succeeds without a second copy.
    const Outcome<> adopted = KeyringDataProtection(keyring).adopt(key.value());
    if (!adopted.ok()) {
        migration.failure = adopted.error();
        return;
    }
    if (!QFile::remove(path)) {
        migration.failure = cannot_remove(path);
        return;
    }
    migration.master_key = true;
}

}  // namespace

KeyringMigration move_standin_into_keyring(const QString& folder, const std::shared_ptr<Keyring>& keyring)
{
    KeyringMigration migration;
    move_credentials(folder, keyring, migration);
    if (!migration.failure.isEmpty())
        return migration;
    move_master_key(folder, keyring, migration);
    // rmdir removes only an empty folder, so anything else left in it keeps the folder in place.
    if (migration.failure.isEmpty())
        QDir().rmdir(folder);
    return migration;
}

}  // namespace platform::linux_backend
