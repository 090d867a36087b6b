#include "platform/linux/keyring_credential_manager.h"

#include "platform/linux/credential_texts.h"

#include <algorithm>
#include <utility>

namespace platform::linux_backend {
namespace {

KeyringAttributes target_attributes(const QString& target_name)
{
    return {{"xdg:schema", KeyringCredentialManager::SCHEMA}, {"target", target_name}};
}

KeyringAttributes record_attributes(const GenericCredential& credential)
{
    KeyringAttributes attributes = target_attributes(credential.target_name);
    attributes.insert("user", credential.user_name);
    attributes.insert("comment", credential.comment);
    return attributes;
}

}  // namespace

KeyringCredentialManager::KeyringCredentialManager(std::shared_ptr<Keyring> keyring)
    : keyring_(std::move(keyring))
{
}

Outcome<GenericCredential> KeyringCredentialManager::read(const QString& target_name)
{
    const Outcome<std::vector<KeyringItem>> found = keyring_->search(target_attributes(target_name));
    if (!found.ok())
        return Outcome<GenericCredential>::failed(found.error());
    const std::vector<KeyringItem>& items = found.value();
    if (items.empty())
        return Outcome<GenericCredential>::missing(credential_not_found(target_name));
    // Another program may have added a second item under the name; the newest one counts.
    const KeyringItem& newest = *std::max_element(
        items.begin(), items.end(),
        [](const KeyringItem& a, const KeyringItem& b) { return a.modified < b.modified; });
    if (newest.locked)
        return Outcome<GenericCredential>::failed("The desktop keyring is locked.");
    return GenericCredential{target_name, newest.attributes.value("user"), newest.secret,
                             newest.attributes.value("comment")};
}

Outcome<> KeyringCredentialManager::write(const GenericCredential& credential)
{
    if (credential.blob.size() > MAX_BLOB_SIZE)
        return Outcome<>::failed(credential_too_large(credential.blob.size(), MAX_BLOB_SIZE));
    const KeyringAttributes attributes = record_attributes(credential);
    const Outcome<> stored = keyring_->store(attributes, credential.target_name, credential.blob);
    if (!stored.ok())
        return stored;
    // An item of the same name with another user name or comment is the record this one
    // replaces; it goes only once the new one is safely stored.
    const Outcome<std::vector<KeyringItem>> found =
        keyring_->search(target_attributes(credential.target_name));
    if (!found.ok())
        return Done{};
    for (const KeyringItem& item : found.value()) {
        if (item.attributes.value("user") != credential.user_name
            || item.attributes.value("comment") != credential.comment)
            keyring_->remove(item.attributes);
    }
    return Done{};
}

Outcome<> KeyringCredentialManager::remove(const QString& target_name)
{
    const Outcome<int> removed = keyring_->remove(target_attributes(target_name));
    if (!removed.ok())
        return Outcome<>::failed(removed.error());
    if (removed.value() == 0)
        return Outcome<>::missing(credential_not_found(target_name));
    return Done{};
}

}  // namespace platform::linux_backend
