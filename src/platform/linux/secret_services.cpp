#include "platform/linux/secret_services.h"

#include "platform/linux/keyring_credential_manager.h"
#include "platform/linux/keyring_data_protection.h"
#include "platform/linux/keyring_migration.h"
#include "platform/linux/standin_credential_manager.h"
#include "platform/linux/standin_data_protection.h"
#include "platform/linux/standin_files.h"
#include "platform/linux/private_files_linux.h"

#include <QDebug>
#include <QDir>

namespace platform::linux_backend {
namespace {

// A move failure is reported first even when some secrets moved; an empty result means nothing
// moved and nothing failed, so no line is logged.
QString migration_report(const KeyringMigration& migration, const QString& folder)
{
    const QString place = QDir::toNativeSeparators(folder);
    if (!migration.failure.isEmpty())
        return QString("Some saved secrets stay in %1 until the next start, as they could not be "
                       "moved into the desktop keyring: %2")
            .arg(place, migration.failure);
    if (migration.credentials == 0 && !migration.master_key)
        return QString();
    // With 3 credentials and the master key this gives "Moved 3 saved credentials and the master
    // key from <folder> into the desktop keyring."
    return QString("Moved %1 saved credentials%2 from %3 into the desktop keyring.")
        .arg(migration.credentials)
        .arg(migration.master_key ? " and the master key" : "")
        .arg(place);
}

// A failed conversion gives a line with its error, a count of zero gives an empty string, which
// the caller skips.
QString conversion_report(const Outcome<int>& converted)
{
    if (!converted.ok())
        return "Some saved secrets in the desktop keyring stay in the form of earlier versions, "
               "which its own tools do not show as text: "
               + converted.error();
    if (converted.value() == 0)
        return QString();
    return QString("Saved %1 secrets of earlier versions in the desktop keyring as text.")
        .arg(converted.value());
}

}  // namespace

SecretStore choose_secret_store(const QString& folder)
{
    SecretStore store;
    auto keyring = std::make_shared<Keyring>();
    const Outcome<> reachable = keyring->check_reachable();
    if (!reachable.ok()) {
        store.keyring_failure = reachable.error();
        store.report << QString("Saved secrets are kept in encrypted files in %1, as no desktop "
                                "keyring can be used: %2")
                            .arg(QDir::toNativeSeparators(folder), reachable.error());
        return store;
    }
    store.keyring = keyring;
    store.report << "Saved secrets are kept in the desktop keyring (Secret Service).";
    const QString moved = migration_report(move_standin_into_keyring(folder, keyring), folder);
    if (!moved.isEmpty())
        store.report << moved;
    const QString converted = conversion_report(KeyringCredentialManager(keyring).convert_to_text());
    if (!converted.isEmpty())
        store.report << converted;
    return store;
}

namespace {

SecretStore& chosen_store()
{
    // The static is built once, at the first call, with the store folder of that moment.
    static SecretStore store = choose_secret_store(store_folder());
    return store;
}

}  // namespace

const SecretStore& secret_store() { return chosen_store(); }

bool retry_secret_store()
{
    SecretStore& store = chosen_store();
    if (store.keyring || store.keyring_failure.isEmpty())
        return false;
    SecretStore again = choose_secret_store(store_folder());
    if (!again.keyring) {
        // Keeps the latest reason so unreachable_secret_store reports it.
        store.keyring_failure = again.keyring_failure;
        return false;
    }
    // Services made before this keep the objects they were built with; only later calls to the
    // factories get keyring services.
    store = std::move(again);
    // Logs the new store's lines, including what was moved into the keyring.
    for (const QString& line : store.report)
        qInfo().noquote() << line;
    return true;
}

std::unique_ptr<CredentialManager> make_credential_manager()
{
    if (const std::shared_ptr<Keyring>& keyring = secret_store().keyring)
        return std::make_unique<KeyringCredentialManager>(keyring);
    return std::make_unique<StandinCredentialManager>(store_folder());
}

std::unique_ptr<DataProtection> make_data_protection()
{
    if (const std::shared_ptr<Keyring>& keyring = secret_store().keyring)
        return std::make_unique<KeyringDataProtection>(keyring);
    return std::make_unique<StandinDataProtection>(store_folder());
}

void prepare_secret_stores()
{
    for (const QString& line : secret_store().report)
        qInfo().noquote() << line;
    // Done whichever store was chosen; a failure only writes a warning.
    const Outcome<> narrowed = restrict_folder_to_owner(store_folder());
    if (!narrowed.ok())
        qWarning().noquote() << narrowed.error();
}

QString unreachable_secret_store() { return secret_store().keyring_failure; }

}  // namespace platform::linux_backend
