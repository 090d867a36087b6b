#include "secrets/pin_store.h"

#include "app/failure.h"

// The stores are not wired to the platform yet: no PIN is stored and the lock stays off.
QStringList pin_credential_targets() { return {}; }
std::optional<QString> read_pin_hash() { return std::nullopt; }
void save_pin_hash(const QString&) { throw Failure("no credential store is available"); }
void delete_pin_hash() {}
void set_lock_disabled(bool) { throw Failure("no credential store is available"); }
bool is_lock_disabled() { return false; }
