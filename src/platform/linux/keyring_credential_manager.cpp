#include "platform/linux/keyring_credential_manager.h"

#include "platform/linux/credential_texts.h"
#include "platform/utf16le.h"

#include <algorithm>
#include <utility>

namespace platform::linux_backend {
namespace {

KeyringAttributes target_attributes(const QString& target_name)
{
    return {{"xdg:schema", KeyringCredentialManager::SCHEMA}, {"target", target_name}};
}

// A blob of text is kept as UTF-8 text, as the keyring's own tools show it; the attribute says
// so, since the keyring need not keep the content type it was given.
struct StoredSecret {
    QByteArray bytes;
    QString content_type;
    bool text = false;
};

StoredSecret stored_secret_of(const QByteArray& blob)
{
    if (const std::optional<QString> text = decode_utf16le(blob))
        return {text->toUtf8(), TEXT_SECRET, true};
    return {blob, BINARY_SECRET, false};
}

const QString ENCODING = QStringLiteral("encoding");
const QString UTF8 = QStringLiteral("utf-8");

KeyringAttributes record_attributes(const GenericCredential& credential, const StoredSecret& secret)
{
    KeyringAttributes attributes = target_attributes(credential.target_name);
    attributes.insert("user", credential.user_name);
    attributes.insert("comment", credential.comment);
    if (secret.text)
        attributes.insert(ENCODING, UTF8);
    return attributes;
}

// Items of earlier versions, without the attribute, hold the blob itself.
bool holds_text(const KeyringItem& item) { return item.attributes.value(ENCODING) == UTF8; }

QByteArray blob_of(const KeyringItem& item)
{
    if (!holds_text(item))
        return item.secret;
    return encode_utf16le(QString::fromUtf8(item.secret.constData(), item.secret.size()));
}

// Every item of the name but the one just stored, which holds exactly the record and the secret.
std::vector<KeyringItem> replaced_by(const std::vector<KeyringItem>& items,
                                     const KeyringAttributes& attributes, const QByteArray& secret)
{
    std::vector<KeyringItem> replaced;
    bool kept = false;
    for (const KeyringItem& item : items) {
        const bool stored = item.attributes == attributes && item.secret == secret;
        if (stored && !kept)
            kept = true;
        else
            replaced.push_back(item);
    }
    return replaced;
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
    return GenericCredential{target_name, newest.attributes.value("user"), blob_of(newest),
                             newest.attributes.value("comment"), newest.label};
}

Outcome<> KeyringCredentialManager::write(const GenericCredential& credential)
{
    if (credential.blob.size() > MAX_BLOB_SIZE)
        return Outcome<>::failed(credential_too_large(credential.blob.size(), MAX_BLOB_SIZE));
    const StoredSecret secret = stored_secret_of(credential.blob);
    const KeyringAttributes attributes = record_attributes(credential, secret);
    const QString label = credential.label.isEmpty() ? credential.target_name : credential.label;
    const Outcome<> stored = keyring_->store(attributes, label, secret.bytes, secret.content_type);
    if (!stored.ok())
        return stored;
    // Other items of the name are the records this one replaces. They go by their own object
    // paths: a removal by their attributes would also take the new item whenever an older one
    // has fewer attributes.
    const Outcome<std::vector<KeyringItem>> found =
        keyring_->search(target_attributes(credential.target_name));
    if (!found.ok())
        return Outcome<>::failed(found.error());
    const Outcome<> removed = keyring_->remove(replaced_by(found.value(), attributes, secret.bytes));
    if (!removed.ok())
        return removed;
    // Saved means that a read gives back what was written; a caller may delete its only other copy.
    const Outcome<GenericCredential> back = read(credential.target_name);
    if (!back.ok())
        return Outcome<>::failed(back.error());
    if (back.value().blob != credential.blob || back.value().user_name != credential.user_name
        || back.value().comment != credential.comment)
        return Outcome<>::failed(QString("The desktop keyring did not keep the credential \"%1\".")
                                     .arg(credential.target_name));
    return Done{};
}

Outcome<> KeyringCredentialManager::remove(const QString& target_name)
{
    const Outcome<std::vector<KeyringItem>> found = keyring_->search(target_attributes(target_name));
    if (!found.ok())
        return Outcome<>::failed(found.error());
    if (found.value().empty())
        return Outcome<>::missing(credential_not_found(target_name));
    return keyring_->remove(found.value());
}

Outcome<int> KeyringCredentialManager::convert_to_text()
{
    const Outcome<std::vector<KeyringItem>> found = keyring_->search({{"xdg:schema", SCHEMA}});
    if (!found.ok())
        return Outcome<int>::failed(found.error());
    int converted = 0;
    for (const KeyringItem& item : found.value()) {
        if (item.locked || holds_text(item) || !decode_utf16le(item.secret))
            continue;
        const GenericCredential credential{item.attributes.value("target"),
                                          item.attributes.value("user"), item.secret,
                                          item.attributes.value("comment"), item.label};
        const Outcome<> written = write(credential);
        if (!written.ok())
            return Outcome<int>::failed(written.error());
        ++converted;
    }
    return converted;
}

}  // namespace platform::linux_backend
