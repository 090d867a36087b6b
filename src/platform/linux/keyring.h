#pragma once

#include "platform/outcome.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

struct _GMainContext;
struct _SecretService;

namespace platform::linux_backend {

struct OpenPrompts;

using KeyringAttributes = QMap<QString, QString>;

// The content types of secrets: text the keyring's own tools show as it is, or bytes.
inline const QString TEXT_SECRET = QStringLiteral("text/plain");
inline const QString BINARY_SECRET = QStringLiteral("application/octet-stream");

// One item of the desktop keyring as a search found it.
struct KeyringItem {
    // The item's D-Bus object path: the one name that stands for this item and no other.
    QString path;
    KeyringAttributes attributes;
    QString label;
    QByteArray secret;
    // Still locked after the search asked to unlock it: the secret is not known.
    bool locked = false;
    quint64 modified = 0;
};

// The Secret Service on the session bus (GNOME Keyring, KWallet, KeePassXC), reached through
// libsecret, under the name libsecret chooses (org.freedesktop.secrets unless the environment
// variable SECRET_SERVICE_BUS_NAME names another). Items are addressed by their attributes; the
// attribute "xdg:schema" names the kind of item.
//
// The window waits while a call runs, so no call waits longer than the time-out for the service
// to answer. The time a prompt of the service stands open (such as its dialog asking to unlock
// the keyring) does not count: the user answers it, though not forever. After a call went
// unanswered, calls fail at once for a while instead of freezing the window again and again.
class Keyring {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 5000;
    static constexpr int REST_AFTER_SILENCE_MS = 30000;
    static constexpr int PROMPT_LIMIT_MS = 120000;
    explicit Keyring(int timeout_ms = DEFAULT_TIMEOUT_MS, int prompt_limit_ms = PROMPT_LIMIT_MS);
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    // Whether the service answers and has a default keyring to store new items in.
    Outcome<> check_reachable();

    // Every item whose attributes include `attributes`, unlocking them where needed.
    Outcome<std::vector<KeyringItem>> search(const KeyringAttributes& attributes);
    // Stores the secret in the default keyring, replacing an item with exactly these attributes.
    Outcome<> store(const KeyringAttributes& attributes, const QString& label, const QByteArray& secret,
                    const QString& content_type);
    // Deletes exactly these items, by their object paths: never another item that a search for
    // their attributes would also find.
    Outcome<> remove(const std::vector<KeyringItem>& items);

    // The text of a call that went unanswered.
    QString no_answer_text() const;

private:
    class Call;
    friend class Call;

    Outcome<_SecretService*> service();
    void forget_service();
    QString failure_text(const QString& error) const;
    // The failure of a call that ran out of time; a silent service is left alone for a while.
    QString given_up(const Call& call);

    const int timeout_ms_;
    const int prompt_limit_ms_;
    std::mutex mutex_;
    _GMainContext* context_ = nullptr;
    _SecretService* service_ = nullptr;
    std::unique_ptr<OpenPrompts> prompts_;
    QElapsedTimer resting_since_;
    QElapsedTimer unlock_declined_since_;
};

}  // namespace platform::linux_backend
