#pragma once

#include "platform/credential_manager.h"
#include "platform/data_protection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

// An in-memory Credential Manager that records every call and fails on request. Like Windows,
// it refuses a blob larger than 2560 bytes.
class MemoryCredentialManager : public platform::CredentialManager {
public:
    static constexpr int MAX_BLOB_SIZE = 2560;

    platform::Outcome<platform::GenericCredential> read(const QString& target_name) override;
    platform::Outcome<> write(const platform::GenericCredential& credential) override;
    platform::Outcome<> remove(const QString& target_name) override;

    // Stores a credential directly, as another program or an older version would have.
    void put(const QString& target_name, const QByteArray& blob);
    void put_text(const QString& target_name, const QString& text);

    std::map<QString, platform::GenericCredential> credentials;
    // "read NAME", "write NAME", "delete NAME", in call order.
    QStringList calls;

    // Every call fails, as on a system without Credential Manager.
    bool unavailable = false;
    bool refuse_writes = false;
    bool refuse_reads = false;
    bool refuse_deletes = false;
};

// An in-memory stand-in for the Data Protection API. Blobs name the user they were made for:
// a blob made for another user does not decrypt, as across Windows accounts. The bytes are
// scrambled so that nothing protected appears in the clear in a file.
class MemoryDataProtection : public platform::DataProtection {
public:
    platform::Outcome<QByteArray> protect(const QByteArray& data,
                                          const QString& description) override;
    platform::Outcome<platform::UnprotectedData> unprotect(const QByteArray& blob) override;

    // The user blobs are made for and decrypted as.
    QString user = "ann";
    // The descriptions passed to protect, in call order.
    QStringList descriptions;

    // Both calls fail, as on a system without the API.
    bool unavailable = false;
    bool refuse_protect = false;
    // Every blob fails to decrypt, as one from another account does.
    bool cannot_decrypt = false;
};

// Makes fresh doubles the platform's secret services for the life of the object; the backend's
// own come back afterwards.
class SecretServiceDoubles {
public:
    SecretServiceDoubles();
    ~SecretServiceDoubles();
    SecretServiceDoubles(const SecretServiceDoubles&) = delete;
    SecretServiceDoubles& operator=(const SecretServiceDoubles&) = delete;

    const std::shared_ptr<MemoryCredentialManager> credentials;
    const std::shared_ptr<MemoryDataProtection> protection;
};

// Protected bytes for `data` as the double makes them for `user`.
QByteArray memory_protected_blob(const QByteArray& data, const QString& user = "ann",
                                 const QString& description = "test");
