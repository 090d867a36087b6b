#include "secrets/credential_store.h"

#include "common/constants.h"
#include "common/failure.h"
#include "platform/credential_manager.h"
#include "platform/texts.h"
#include "platform/utf16le.h"

#include <algorithm>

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

// Looks first without the lock, so that a vault holding none of the names is left alone.
void remove_from_vault(const QStringList& names, SecretRemoval& removal)
{
    try {
        const CredentialVault vault = read_credential_vault();
        const auto held = [&](const QString& name) { return vault.contains(name); };
        if (std::none_of(names.begin(), names.end(), held))
            return;
    } catch (const Failure&) {
        // A vault that cannot be read holds nothing that could be found again.
        return;
    }
    try {
        bool found_in_vault = false;
        update_credential_vault([&](CredentialVault& vault) {
            for (const QString& name : names)
                found_in_vault = vault.remove(name) > 0 || found_in_vault;
            return found_in_vault;
        });
        removal.removed = removal.removed || found_in_vault;
    } catch (const Failure& failure) {
        // The vault still holds the secret, so it still works.
        removal.failure = failure.text();
    }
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

QString secret_label(const Connection& c, const QString& kind)
{
    const QString what = kind == KIND_KEY_PASSPHRASE ? "key passphrase" : kind;
    return QString("%1: %2 (%3) %4").arg(constants().APP_NAME, c.name, c.host, what);
}

std::optional<QString> read_password(const Connection& c, const QString& kind)
{
    return read_secret(cred_targets(c, kind));
}

void save_password(const Connection& c, const QString& password, const QString& kind)
{
    save_secret(cred_targets(c, kind).first(), c.username, password, secret_label(c, kind));
}

std::optional<QString> read_secret(const QStringList& names)
{
    if (std::optional<QString> found = read_from_credential_manager(names))
        return found;
    return read_from_vault(names);
}

void save_secret(const QString& stable, const QString& user, const QString& password,
                 const QString& label)
{
    bool saved = false;
    QString last_error;

    const platform::GenericCredential record{stable, user, encode_utf16le(password),
                                             constants().APP_NAME + " credential", label};
    const platform::Outcome<> written = platform::credential_manager().write(record);
    if (written.ok())
        saved = true;
    else
        last_error = written.error();

    // The vault is written even when Credential Manager took the secret, and a vault that cannot
    // be read is left alone: rewriting it would drop every secret it holds.
    try {
        update_credential_vault([&](CredentialVault& vault) {
            vault.insert(stable, password);
            return true;
        });
        saved = true;
    } catch (const Failure& failure) {
        last_error = failure.text();
    }

    if (!saved)
        throw Failure(platform::texts().credential_not_saved + last_error);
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
        const platform::Outcome<> removed = platform::credential_manager().remove(name);
        if (removed.ok())
            removal.removed = true;
        else if (!removed.is_missing() && removal.failure.isEmpty())
            removal.failure = removed.error();
    }
    remove_from_vault(names, removal);
    // A store that did not answer may still hold the secret: nothing counts as removed.
    if (!removal.failure.isEmpty())
        removal.removed = false;
    return removal;
}

bool has_secret(const Connection& c)
{
    return read_password(c, uses_private_key(c) ? KIND_KEY_PASSPHRASE : KIND_PASSWORD).has_value();
}

bool relabel_saved_secrets(const Connection& c)
{
    bool relabelled = true;
    for (const QString& kind : {KIND_PASSWORD, KIND_KEY_PASSPHRASE}) {
        const auto found = platform::credential_manager().read(cred_targets(c, kind).first());
        if (!found.ok()) {
            relabelled = relabelled && found.is_missing();
            continue;
        }
        platform::GenericCredential record = found.value();
        if (record.label == secret_label(c, kind))
            continue;
        record.label = secret_label(c, kind);
        relabelled = platform::credential_manager().write(record).ok() && relabelled;
    }
    return relabelled;
}

bool uses_private_key(const Connection& c)
{
    return c.protocol == "SSH" && !c.ssh_key_path.trimmed().isEmpty();
}
