#pragma once

#include "platform/linux/keyring.h"

#include <QString>

#include <memory>

namespace platform::linux_backend {

// What moving the stand-in's secrets into the keyring did.
struct KeyringMigration {
    int credentials = 0;
    bool master_key = false;
    // Why something stayed in the stand-in's folder; empty when everything moved.
    QString failure;
};

// Moves what the stand-in store in `folder` holds into the keyring, so nothing saved while no
// keyring ran is lost: each credential is written to the keyring and then taken out of the
// table; the master key, which the data folder's blobs still need, goes last, once no credential
// in the folder depends on it. What cannot be moved stays where it is, for the next start.
KeyringMigration move_standin_into_keyring(const QString& folder, const std::shared_ptr<Keyring>& keyring);

}  // namespace platform::linux_backend
