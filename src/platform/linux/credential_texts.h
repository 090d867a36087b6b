#pragma once

#include <QString>

// Failure texts that both stores of the Linux Credential Manager give, so that callers see the
// same whichever keeps the credentials.
namespace platform::linux_backend {

inline QString credential_not_found(const QString& target_name)
{
    return QString("No credential is stored under \"%1\".").arg(target_name);
}

inline QString credential_too_large(int size, int limit)
{
    return QString("The credential holds %1 bytes; at most %2 are accepted.").arg(size).arg(limit);
}

}  // namespace platform::linux_backend
