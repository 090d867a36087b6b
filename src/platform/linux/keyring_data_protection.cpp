/*
 * Keeps DataProtection's master keys as keyring items tagged with SCHEMA, a "use" of current or
 * earlier and an id taken from the key's hash, and seals or opens blobs with them through
 * seal_blob and open_blob. protect seals with the key that key_in_use returns, which is made and
 * stored on first need and then searched for again, so that processes starting together settle on
 * one key. unprotect tries the stored keys in id order until one opens the blob. adopt adds a key
 * from elsewhere without storing the same id twice.
 */
#include "platform/linux/keyring_data_protection.h"

#include <QCryptographicHash>

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace platform::linux_backend {
namespace {

const QString IN_USE = QStringLiteral("current");
const QString KEPT = QStringLiteral("earlier");
const QString KEY_LABEL = QStringLiteral("Kestrune data protection key");

// Names a key without giving it away, so that the same key is never stored twice and every
// copy of the program picks the same one when two were made at the same moment.
QString key_id(const MasterKey& key)
{
    // The local array is wiped once hashed, so its key bytes do not stay behind in memory.
    QByteArray bytes = key.bytes();
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    // The first 8 digest bytes as 16 hex digits name the key and give the sort order without
    // revealing the key itself.
    return QString::fromLatin1(digest.left(8).toHex());
}

// A locked item is reported as a locked keyring before its secret is looked at; an unlocked one
// must hold exactly MasterKey::SIZE bytes for take to accept it.
Outcome<MasterKey> key_of(const KeyringItem& item)
{
    if (item.locked)
        return Outcome<MasterKey>::failed("The desktop keyring is locked.");
    QByteArray bytes = item.secret;
    const Outcome<MasterKey> key = MasterKey::take(bytes);
    if (!key.ok())
        return Outcome<MasterKey>::failed(
            QString("The master key in the desktop keyring is damaged: it must hold %1 bytes.")
                .arg(MasterKey::SIZE));
    return key;
}

// Ordering by id makes the sort in keys the same in every process, so all of them see the same key
// first.
bool by_id(const KeyringItem& a, const KeyringItem& b)
{
    return a.attributes.value("id") < b.attributes.value("id");
}

}  // namespace

KeyringDataProtection::KeyringDataProtection(std::shared_ptr<Keyring> keyring)
    : keyring_(std::move(keyring))
{
}

// An empty use lists keys of every use; a failed search is passed back as it came, a successful
// one sorted by id.
Outcome<std::vector<KeyringItem>> KeyringDataProtection::keys(const QString& use)
{
    KeyringAttributes attributes{{"xdg:schema", SCHEMA}};
    if (!use.isEmpty())
        attributes.insert("use", use);
    Outcome<std::vector<KeyringItem>> found = keyring_->search(attributes);
    if (found.ok()) {
        std::vector<KeyringItem> sorted = found.value();
        std::sort(sorted.begin(), sorted.end(), by_id);
        return sorted;
    }
    return found;
}

Outcome<> KeyringDataProtection::store_key(const MasterKey& key, const QString& use)
{
    QByteArray bytes = key.bytes();
    const Outcome<> stored =
        keyring_->store({{"xdg:schema", SCHEMA}, {"use", use}, {"id", key_id(key)}}, KEY_LABEL, bytes,
                        BINARY_SECRET);
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    return stored;
}

Outcome<MasterKey> KeyringDataProtection::key_in_use()
{
    Outcome<std::vector<KeyringItem>> in_use = keys(IN_USE);
    if (in_use.ok() && in_use.value().empty()) {
        const Outcome<MasterKey> fresh = MasterKey::random();
        if (!fresh.ok())
            return fresh;
        const Outcome<> stored = store_key(fresh.value(), IN_USE);
        if (!stored.ok())
            return Outcome<MasterKey>::failed(stored.error());
        // Read back rather than used as made: of two keys made at once, all copies take the same.
        in_use = keys(IN_USE);
    }
    if (!in_use.ok())
        return Outcome<MasterKey>::failed(in_use.error());
    // A store that reported success but left nothing to find ends here, not in front() on an empty
    // list.
    if (in_use.value().empty())
        return Outcome<MasterKey>::failed("The desktop keyring did not keep the master key.");
    // With two current keys, say ids "1a…" and "9f…" made by two processes at once, each process
    // takes "1a…".
    return key_of(in_use.value().front());
}

Outcome<QByteArray> KeyringDataProtection::protect(const QByteArray& data, const QString& description)
{
    const Outcome<MasterKey> key = key_in_use();
    if (!key.ok())
        return Outcome<QByteArray>::failed(key.error());
    return seal_blob(key.value(), data, description);
}

Outcome<UnprotectedData> KeyringDataProtection::unprotect(const QByteArray& blob)
{
    const Outcome<FramedBlob> framed = frame_of(blob);
    if (!framed.ok())
        return Outcome<UnprotectedData>::failed(framed.error());
    const Outcome<std::vector<KeyringItem>> all = keys();
    if (!all.ok())
        return Outcome<UnprotectedData>::failed(all.error());
    // A locked key may be the one that fits: then the keyring, not the blob, is the reason.
    QString reason = UNDECRYPTABLE;
    // A key that does not open the blob just moves on to the next, so the final error only says
    // whether a locked item could have been the one.
    for (const KeyringItem& item : all.value()) {
        const Outcome<MasterKey> key = key_of(item);
        if (!key.ok()) {
            // A damaged unlocked item is skipped without changing the reason, which stays
            // UNDECRYPTABLE.
            if (item.locked)
                reason = key.error();
            continue;
        }
        const Outcome<UnprotectedData> plain = open_blob(key.value(), framed.value());
        if (plain.ok())
            return plain;
    }
    return Outcome<UnprotectedData>::failed(reason);
}

Outcome<> KeyringDataProtection::adopt(const MasterKey& key)
{
    const Outcome<std::vector<KeyringItem>> all = keys();
    if (!all.ok())
        return Outcome<>::failed(all.error());
    const QString id = key_id(key);
    bool has_key_in_use = false;
    // A matching id ends the call whatever that item's use, so adopting one key twice stores it
    // once; otherwise the key becomes current only when no current key exists, e.g. the first
    // adoption into an empty keyring.
    for (const KeyringItem& item : all.value()) {
        if (item.attributes.value("id") == id)
            return Done{};
        has_key_in_use = has_key_in_use || item.attributes.value("use") == IN_USE;
    }
    return store_key(key, has_key_in_use ? KEPT : IN_USE);
}

}  // namespace platform::linux_backend
