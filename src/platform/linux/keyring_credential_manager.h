#pragma once

#include "platform/credential_manager.h"
#include "platform/linux/keyring.h"

#include <memory>

namespace platform::linux_backend {

// Credential Manager in the desktop keyring: one item per target name, labelled as the record
// says (with the target name where it says nothing). A blob of UTF-16LE text is kept as UTF-8
// with the content type text/plain and the attribute "encoding" = "utf-8", so that the keyring's
// own tools show the secret; any other blob as bytes. The user name and the comment ride along
// as attributes, so a read gives back the record that was written. Like Windows, it refuses a
// blob larger than 2560 bytes.
class KeyringCredentialManager : public CredentialManager {
public:
    static constexpr int MAX_BLOB_SIZE = 2560;
    static inline const QString SCHEMA = QStringLiteral("org.tolvane.Kestrune.Credential");

    explicit KeyringCredentialManager(std::shared_ptr<Keyring> keyring);

    Outcome<GenericCredential> read(const QString& target_name) override;
    Outcome<> write(const GenericCredential& credential) override;
    Outcome<> remove(const QString& target_name) override;

    // Rewrites the items of earlier versions, which kept text as UTF-16LE bytes, as UTF-8 text,
    // each read back before it counts; gives how many. Items already text are left alone, so
    // this does its work once.
    Outcome<int> convert_to_text();

private:
    std::shared_ptr<Keyring> keyring_;
};

}  // namespace platform::linux_backend
