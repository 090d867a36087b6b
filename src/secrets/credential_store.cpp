#include "secrets/credential_store.h"

#include "app/failure.h"

// The stores are not wired to the platform yet: nothing can be saved, so nothing is found.
QStringList cred_targets(const Connection&, const QString&) { return {}; }
std::optional<QString> read_password(const Connection&, const QString&) { return std::nullopt; }

void save_password(const Connection&, const QString&, const QString&)
{
    throw Failure("Windows could not save this credential: no credential store is available");
}

bool delete_password(const Connection&, const std::optional<QString>&) { return false; }
bool has_secret(const Connection&) { return false; }

bool uses_private_key(const Connection& c)
{
    return c.protocol == "SSH" && !c.ssh_key_path.trimmed().isEmpty();
}
