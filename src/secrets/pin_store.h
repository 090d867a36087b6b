#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The app-lock PIN hash, kept in Credential Manager and in a data-protected file, and the
// marker that switches the lock off.
QStringList pin_credential_targets();
std::optional<QString> read_pin_hash();

// The stored PIN hash, or why a PIN that is stored cannot be read now: the PIN file does not
// open (its key is in a desktop keyring that does not answer, or it is another user's), or
// Credential Manager fails for another reason than holding nothing. The lock must then neither
// open nor ask for a new PIN, which would replace the real one. Neither when no PIN is stored.
struct PinHashLookup {
    std::optional<QString> hash;
    QString unreadable;
};
PinHashLookup look_up_pin_hash();
void save_pin_hash(const QString& value);
void delete_pin_hash();
void set_lock_disabled(bool disabled);
bool is_lock_disabled();
