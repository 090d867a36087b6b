#pragma once

#include "platform/outcome.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace platform {

// The plain bytes of a protected blob and the description that was protected with them.
struct UnprotectedData {
    QByteArray data;
    QString description;
};

// The Windows Data Protection API for the current user: bytes encrypted so that only this user
// can decrypt them, with a description kept beside them. No optional entropy, no prompt.
class DataProtection {
public:
    virtual ~DataProtection() = default;

    virtual Outcome<QByteArray> protect(const QByteArray& data, const QString& description) = 0;
    // Fails for a blob this user cannot decrypt, such as one made under another account.
    virtual Outcome<UnprotectedData> unprotect(const QByteArray& blob) = 0;
};

// The data protection of this build's backend; where the backend has none, one whose every call
// fails with a text saying that it is unavailable.
DataProtection& data_protection();

struct Backend;
// What `backend` provides, or the unavailable one where it has nothing.
std::unique_ptr<DataProtection> data_protection_of(const Backend& backend);

namespace testing {

// Test-only: makes `replacement` the data protection every caller gets, until the next call; a
// null pointer brings back the backend's own.
void use_data_protection(std::shared_ptr<DataProtection> replacement);

}  // namespace testing

}  // namespace platform
