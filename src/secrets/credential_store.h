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
// What a store that shows its credentials (the desktop keyring) calls a profile's saved
// secret: "Tolvane Kestrune: NAME (HOST) password", or "... key passphrase".
QString secret_label(const Connection& c, const QString& kind = KIND_PASSWORD);
std::optional<QString> read_password(const Connection& c, const QString& kind = KIND_PASSWORD);
// Throws Failure(platform::texts().credential_not_saved + error) when both stores fail.
void save_password(const Connection& c, const QString& password, const QString& kind = KIND_PASSWORD);
// What delete_password did. It never throws: a secret it found but could not remove, or a store
// that could not say whether it holds one (a keyring that does not answer), is reported here,
// so that no caller tells the user a secret is gone, or was never saved, while it still works.
struct SecretRemoval {
    // Something was deleted, and every secret found is gone.
    bool removed = false;
    // The system's error that kept a secret saved or left it unknown; empty when nothing did.
    QString failure;
    explicit operator bool() const { return removed; }
};

// Without a kind, removes the names of both kinds.
SecretRemoval delete_password(const Connection& c, const std::optional<QString>& kind = std::nullopt);
bool has_secret(const Connection& c);
// Gives the profile's saved secrets the label of its present name and host, after an edit
// changed them. Never throws: false when a saved secret keeps its old label.
bool relabel_saved_secrets(const Connection& c);

// The same stores for a secret that belongs to no profile, under target names of its own: the
// first name is the one written, every name is read and deleted.
std::optional<QString> read_secret(const QStringList& targets);
// Throws Failure like save_password. `label` is what the desktop keyring shows (the target
// name when empty).
void save_secret(const QString& target, const QString& user, const QString& secret,
                 const QString& label = QString());
SecretRemoval delete_secrets(const QStringList& targets);
bool uses_private_key(const Connection& c);
