#pragma once

#include "platform/data_protection.h"

#include <QString>

namespace platform::linux_backend {

// Stands in for the Data Protection API where no desktop keyring runs: blobs sealed with
// AES-256-GCM (platform/linux/sealed_blob.h) under a 32-byte master key that is made on first use
// in an owner-only file of the user's store folder. A blob made under another home (another
// master key) does not decrypt, as a blob of another Windows account does not.
class StandinDataProtection : public DataProtection {
public:
    explicit StandinDataProtection(QString folder);

    Outcome<QByteArray> protect(const QByteArray& data, const QString& description) override;
    Outcome<UnprotectedData> unprotect(const QByteArray& blob) override;

    QString master_key_file() const;

private:
    QString folder_;
};

}  // namespace platform::linux_backend
