#pragma once

#include "platform/outcome.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace platform {

// A generic credential of the current user. Windows stores it with type CRED_TYPE_GENERIC and
// persistence CRED_PERSIST_LOCAL_MACHINE; the blob is opaque bytes.
struct GenericCredential {
    QString target_name;
    QString user_name;
    QByteArray blob;
    QString comment;
    // What the user sees the credential as where the store shows one (the desktop keyring's
    // label); Windows has no such field. Empty stands for the target name.
    QString label = QString();
};

// Windows Credential Manager: generic credentials addressed by their target name.
class CredentialManager {
public:
    virtual ~CredentialManager() = default;

    // The credential stored under `target_name`; a missing one is a failure like any other.
    virtual Outcome<GenericCredential> read(const QString& target_name) = 0;
    // Stores the credential, replacing one of the same target name.
    virtual Outcome<> write(const GenericCredential& credential) = 0;
    virtual Outcome<> remove(const QString& target_name) = 0;
};

// The credential manager of this build's backend; where the backend has none, one whose every
// call fails with a text saying that it is unavailable.
CredentialManager& credential_manager();

struct Backend;
// What `backend` provides, or the unavailable one where it has nothing.
std::unique_ptr<CredentialManager> credential_manager_of(const Backend& backend);

namespace testing {

// Test-only: makes `replacement` the credential manager every caller gets, until the next call;
// a null pointer brings back the backend's own.
void use_credential_manager(std::shared_ptr<CredentialManager> replacement);

}  // namespace testing

}  // namespace platform
