#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The app-lock PIN hash, kept in Credential Manager and in a data-protected file, and the
// marker that switches the lock off.
QStringList pin_credential_targets();
std::optional<QString> read_pin_hash();
void save_pin_hash(const QString& value);
void delete_pin_hash();
void set_lock_disabled(bool disabled);
bool is_lock_disabled();
