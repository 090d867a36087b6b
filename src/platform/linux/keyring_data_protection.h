#pragma once

#include "platform/data_protection.h"
#include "platform/linux/keyring.h"
#include "platform/linux/sealed_blob.h"

#include <memory>

namespace platform::linux_backend {

// The Data Protection API with its master key in the desktop keyring: blobs are sealed as the
// stand-in seals them (platform/linux/sealed_blob.h), so blobs made before the key moved into
// the keyring still open. The key in use is made on first use; keys taken over from the
// stand-in's file are kept beside it to open what was sealed with them.
class KeyringDataProtection : public DataProtection {
public:
    static inline const QString SCHEMA = QStringLiteral("org.tolvane.Kestrune.MasterKey");

    explicit KeyringDataProtection(std::shared_ptr<Keyring> keyring);

    Outcome<QByteArray> protect(const QByteArray& data, const QString& description) override;
    Outcome<UnprotectedData> unprotect(const QByteArray& blob) override;

    // Keeps `key` in the keyring: as the key in use when there is none yet, else beside it.
    Outcome<> adopt(const MasterKey& key);

private:
    Outcome<std::vector<KeyringItem>> keys(const QString& use = QString());
    Outcome<MasterKey> key_in_use();
    Outcome<> store_key(const MasterKey& key, const QString& use);

    std::shared_ptr<Keyring> keyring_;
};

}  // namespace platform::linux_backend
