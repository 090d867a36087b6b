#pragma once

#include <QMap>
#include <QString>

// The vault file beside Credential Manager: a JSON object from target name to secret, protected
// with the Data Protection API for the current user.
using CredentialVault = QMap<QString, QString>;

// The vault's members; no vault file gives the empty map, and so does a vault whose JSON is not
// an object. Throws Failure when the file cannot be read, decrypted or parsed.
CredentialVault read_credential_vault();

// Replaces the vault with `value`. Throws Failure; the old vault stays whole until the last step.
void write_credential_vault(const CredentialVault& value);

// The JSON text of the vault: one line, ASCII, members in the order of the map.
QByteArray credential_vault_text(const CredentialVault& value);
