#pragma once

#include <QMap>
#include <QString>

#include <functional>

// The vault file beside Credential Manager: a JSON object from target name to secret, protected
// with the Data Protection API for the current user.
using CredentialVault = QMap<QString, QString>;

// The vault's members; no vault file gives the empty map, and so does a vault whose JSON is not
// an object. Throws Failure when the file cannot be read, decrypted or parsed.
CredentialVault read_credential_vault();

// Replaces the vault with `value`. Throws Failure; the old vault stays whole until the last step.
void write_credential_vault(const CredentialVault& value);

// Reads the vault, lets `change` alter its members and writes it back when `change` gives
// true, all under a lock that every copy of the program takes, so that two copies saving at
// once lose neither's change. Throws Failure; a vault that cannot be read is never written.
void update_credential_vault(const std::function<bool(CredentialVault&)>& change);

// The JSON text of the vault: one line, ASCII, members in the order of the map.
QByteArray credential_vault_text(const CredentialVault& value);
