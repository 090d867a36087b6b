#include "secrets/credential_store.h"

#include "common/constants.h"
#include "common/failure.h"
#include "platform/credential_manager.h"
#include "secrets/utf16le.h"

namespace {

// The stable target prefix: the same in both forms of the application, the only one written.
const QString STABLE_PREFIX = QStringLiteral("TolvaneKestrune");

QStringList without_duplicates(const QStringList& names)
{
    QStringList distinct;
    for (const QString& name : names) {
        if (!distinct.contains(name))
            distinct.append(name);
    }
    return distinct;
}

// The first name found in Credential Manager whose blob is UTF-16LE text.
std::optional<QString> read_from_credential_manager(const QStringList& names)
{
    for (const QString& name : names) {
        const auto found = platform::credential_manager().read(name);
        if (!found.ok())
            continue;
        if (std::optional<QString> text = decode_utf16le(found.value().blob))
            return text;
    }
    return std::nullopt;
}

std::optional<QString> read_from_vault(const QStringList& names)
{
    try {
        const CredentialVault vault = read_credential_vault();
        for (const QString& name : names) {
            const auto member = vault.constFind(name);
            if (member != vault.cend())
                return member.value();
        }
    } catch (const Failure&) {
        // A vault that cannot be read holds nothing this reader can use.
    }
    return std::nullopt;
}

}  // namespace

QStringList cred_targets(const Connection& c, const QString& kind)
{
    const QString app_name = constants().APP_NAME;
    QStringList names{
        STABLE_PREFIX + "/" + c.id + "/" + kind,
        app_name + "/" + c.id + "/" + kind,
        "Tolvane Kestrune/" + c.id + "/" + kind,
        "Kestrune/" + c.id + "/" + kind,
    };
    if (kind == KIND_PASSWORD) {
        names.append("Tolvane Kestrune/" + c.id);
        names.append("Kestrune/" + c.host + ":" + QString::number(c.port) + "/" + c.username);
    }
    return without_duplicates(names);
}

std::optional<QString> read_password(const Connection& c, const QString& kind)
{
    return read_secret(cred_targets(c, kind));
}

void save_password(const Connection& c, const QString& password, const QString& kind)
{
    save_secret(cred_targets(c, kind).first(), c.username, password);
}

std::optional<QString> read_secret(const QStringList& names)
{
    if (std::optional<QString> found = read_from_credential_manager(names))
        return found;
    return read_from_vault(names);
}

void save_secret(const QString& stable, const QString& user, const QString& password)
{
    bool saved = false;
    QString last_error;

    const platform::GenericCredential record{
        stable, user, encode_utf16le(password), constants().APP_NAME + " credential"};
    const platform::Outcome<> written = platform::credential_manager().write(record);
    if (written.ok())
        saved = true;
    else
        last_error = written.error();

    // The vault is written even when Credential Manager took the secret, and a vault that cannot
    // be read is left alone: rewriting it would drop every secret it holds.
    try {
        CredentialVault vault = read_credential_vault();
        vault.insert(stable, password);
        write_credential_vault(vault);
        saved = true;
    } catch (const Failure& failure) {
        last_error = failure.text();
    }

    if (!saved)
        throw Failure("Windows could not save this credential: " + last_error);
}

SecretRemoval delete_password(const Connection& c, const std::optional<QString>& kind)
{
    return delete_secrets(kind ? cred_targets(c, *kind)
                               : without_duplicates(cred_targets(c, KIND_PASSWORD) + cred_targets(c, KIND_KEY_PASSPHRASE)));
}

SecretRemoval delete_secrets(const QStringList& names)
{
    SecretRemoval removal;
    for (const QString& name : names) {
        if (platform::credential_manager().remove(name).ok())
            removal.removed = true;
    }
    CredentialVault vault;
    try {
        vault = read_credential_vault();
    } catch (const Failure&) {
        // A vault that cannot be read holds nothing that could be found again.
        return removal;
    }
    bool found_in_vault = false;
    for (const QString& name : names)
        found_in_vault = vault.remove(name) > 0 || found_in_vault;
    if (!found_in_vault)
        return removal;
    try {
        write_credential_vault(vault);
        removal.removed = true;
    } catch (const Failure& failure) {
        // The vault still holds the secret, so it still works: nothing counts as removed.
        removal.removed = false;
        removal.failure = failure.text();
    }
    return removal;
}

bool has_secret(const Connection& c)
{
    return read_password(c, uses_private_key(c) ? KIND_KEY_PASSPHRASE : KIND_PASSWORD).has_value();
}

bool uses_private_key(const Connection& c)
{
    return c.protocol == "SSH" && !c.ssh_key_path.trimmed().isEmpty();
}
