#pragma once

#include "platform/credential_manager.h"

#include <QSet>
#include <QString>

#include <memory>

// The backend's own Credential Manager with every target name put under a prefix of this test
// process, so that tests running at once, or one after another in the same Windows account,
// never see each other's credentials nor the user's own. Forgets everything it wrote when told.
class IsolatedCredentialManager : public platform::CredentialManager {
public:
    explicit IsolatedCredentialManager(std::unique_ptr<platform::CredentialManager> backend);

    platform::Outcome<platform::GenericCredential> read(const QString& target_name) override;
    platform::Outcome<> write(const platform::GenericCredential& credential) override;
    platform::Outcome<> remove(const QString& target_name) override;

    // Removes every credential this process wrote.
    void clear();
    // The name the backend stores a target under.
    QString stored_name(const QString& target_name) const { return prefix_ + target_name; }

private:
    std::unique_ptr<platform::CredentialManager> backend_;
    QString prefix_;
    QSet<QString> written_;
};

// The backend's Credential Manager as tests use it: kept apart (above) where the backend stores
// outside the test's own folders, as Windows does; null where it needs nothing of the kind.
std::shared_ptr<IsolatedCredentialManager> isolated_backend_credentials();
