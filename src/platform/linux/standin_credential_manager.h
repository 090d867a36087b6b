#pragma once

#include "platform/credential_manager.h"
#include "platform/linux/standin_data_protection.h"

#include <QString>

#include <vector>

namespace platform::linux_backend {

// Stands in for Credential Manager: the user's generic credentials as one table in the store
// folder, protected by the stand-in data protection and replaced in one step at every change.
// Like Windows, it refuses a blob larger than 2560 bytes.
class StandinCredentialManager : public CredentialManager {
public:
    static constexpr int MAX_BLOB_SIZE = 2560;

    explicit StandinCredentialManager(QString folder);

    Outcome<GenericCredential> read(const QString& target_name) override;
    Outcome<> write(const GenericCredential& credential) override;
    Outcome<> remove(const QString& target_name) override;

    // Every credential of the table, in no particular order.
    Outcome<std::vector<GenericCredential>> all();

    QString table_file() const;

private:
    QString folder_;
    StandinDataProtection protection_;
};

}  // namespace platform::linux_backend
