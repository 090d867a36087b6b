#pragma once

#include "platform/credential_manager.h"
#include "platform/data_protection.h"
#include "platform/linux/keyring.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace platform::linux_backend {

// Where the current user's secrets are kept: the desktop keyring when one answers on the
// session bus, else the stand-in's encrypted files.
struct SecretStore {
    // Null when the stand-in's files keep the secrets.
    std::shared_ptr<Keyring> keyring;
    // Why no keyring could be used, when none is.
    QString keyring_failure;
    // Lines for the program's log: which store is in use, and what moved into it.
    QStringList report;
};

// Chooses the store: the keyring when it answers and has a default keyring, after moving into it
// what the stand-in folder `folder` holds; else the stand-in's files.
SecretStore choose_secret_store(const QString& folder);

// The store of this process, chosen at its first use.
const SecretStore& secret_store();

// The services of the store of this process.
std::unique_ptr<CredentialManager> make_credential_manager();
std::unique_ptr<DataProtection> make_data_protection();

// Chooses the store, writes which one to the program's log, and narrows the stand-in folder to
// its owner.
void prepare_secret_stores();

// Why the desktop keyring cannot be used by this process, when the stand-in keeps its secrets.
QString unreachable_secret_store();

// Chooses the store again when the stand-in keeps the secrets because no keyring answered:
// true when a keyring answers now and has taken the place of the stand-in.
bool retry_secret_store();

}  // namespace platform::linux_backend
