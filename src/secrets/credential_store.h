#pragma once

#include "profiles/connection.h"
#include "secrets/credential_vault.h"

#include <QString>
#include <QStringList>

#include <optional>

// Saved passwords and key passphrases of profiles, per user: Credential Manager first, with
// the data-protected vault file beside it.

inline const QString KIND_PASSWORD = QStringLiteral("password");
inline const QString KIND_KEY_PASSPHRASE = QStringLiteral("key-passphrase");

QStringList cred_targets(const Connection& c, const QString& kind = KIND_PASSWORD);
std::optional<QString> read_password(const Connection& c, const QString& kind = KIND_PASSWORD);
// Throws Failure("Windows could not save this credential: {error}") when both stores fail.
void save_password(const Connection& c, const QString& password, const QString& kind = KIND_PASSWORD);
// Without a kind, removes the names of both kinds. True when anything was deleted.
bool delete_password(const Connection& c, const std::optional<QString>& kind = std::nullopt);
bool has_secret(const Connection& c);
bool uses_private_key(const Connection& c);
