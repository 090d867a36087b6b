#pragma once

#include "platform/credential_manager.h"
#include "platform/linux/keyring.h"

#include <memory>

namespace platform::linux_backend {

// Credential Manager in the desktop keyring: one item per target name, labelled with it, whose
// secret is the blob. The user name and the comment ride along as attributes, so a read gives
// back the record that was written. Like Windows, it refuses a blob larger than 2560 bytes.
class KeyringCredentialManager : public CredentialManager {
public:
    static constexpr int MAX_BLOB_SIZE = 2560;
    static inline const QString SCHEMA = QStringLiteral("org.tolvane.Kestrune.Credential");

    explicit KeyringCredentialManager(std::shared_ptr<Keyring> keyring);

    Outcome<GenericCredential> read(const QString& target_name) override;
    Outcome<> write(const GenericCredential& credential) override;
    Outcome<> remove(const QString& target_name) override;

private:
    std::shared_ptr<Keyring> keyring_;
};

}  // namespace platform::linux_backend
