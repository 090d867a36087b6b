/*
 * Works out the secret a connect needs. It asks for a missing user name, stops when a private-key
 * file is missing, and returns the saved secret of the profile's kind unless this prompt has seen
 * it refused. Otherwise it opens `PasswordDialog` through `ask`, which saves the typed secret when
 * the user keeps "remember" ticked. `refused_` links the calls: `mark_refused` adds a profile,
 * `credentials` then offers the saved secret instead of returning it, and a successful save clears
 * the mark.
 */
#include "sessions/credential_prompt.h"

#include "common/constants.h"
#include "common/failure.h"
#include "profiles/profile_store.h"
#include "secrets/credential_store.h"
#include "widgets/dialogs.h"
#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>

namespace {

QString kind_of(const Connection& c) { return uses_private_key(c) ? KIND_KEY_PASSPHRASE : KIND_PASSWORD; }

}  // namespace

CredentialPrompt::CredentialPrompt(ProfileStore& store, QWidget* window) : store_(store), window_(window) {}

std::optional<QString> CredentialPrompt::credentials(const ConnectionPtr& c)
{
    if (c->username.isEmpty()) {
        const std::optional<QString> answer = dialogs::get_text(window_, "RDP username", "Username:");
        // Cancelling or giving only blanks stops the connect. The trimmed name is stored on the
        // profile, and persisted only when the store knows the profile.
        if (!answer || answer->trimmed().isEmpty())
            return std::nullopt;
        c->username = answer->trimmed();
        if (store_.find(c->id))
            store_.save_profile(c);
    }
    const QString kind = kind_of(*c);
    if (uses_private_key(*c) && !QFileInfo(c->ssh_key_path).isFile()) {
        dialogs::warning(window_, constants().APP_NAME, "Select a valid SSH private-key file in the server settings.");
        return std::nullopt;
    }
    const std::optional<QString> saved = read_password(*c, kind);
    PasswordDialog dialog(window_, *c, kind);
    if (saved) {
        // A refused saved secret is not handed over silently; it goes into the dialog, and the
        // user decides.
        if (!refused_.contains(c->id))
            return saved;
        dialog.offer_saved(*saved);
    }
    return ask(c, kind, dialog);
}

std::optional<QString> CredentialPrompt::ask_again(const ConnectionPtr& c)
{
    const QString kind = kind_of(*c);
    PasswordDialog dialog(window_, *c, kind);
    dialog.tell_refused();
    if (read_password(*c, kind))
        dialog.offer_replacing();
    return ask(c, kind, dialog);
}

void CredentialPrompt::mark_refused(const QString& profile_id) { refused_.insert(profile_id); }

std::optional<QString> CredentialPrompt::ask(const ConnectionPtr& c, const QString& kind, PasswordDialog& dialog)
{
    // A secret saved for a profile in no list would stay behind unseen, under an id nobody has.
    if (!store_.find(c->id))
        dialog.offer_no_saving();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString secret = dialog.password->text();
    if (dialog.remember->isChecked()) {
        try {
            save_password(*c, secret, kind);
            // The refusal mark is lifted only when a new secret was saved.
            refused_.remove(c->id);
        } catch (const Failure& failure) {
            // A failed save is reported, but the typed secret is still returned, so the connect
            // goes on.
            dialogs::warning(window_, constants().APP_NAME, "Could not save password:\n" + failure.text());
        }
    }
    return secret;
}
