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

CredentialPrompt::CredentialPrompt(ProfileStore& store, QWidget* window) : store_(store), window_(window) {}

std::optional<QString> CredentialPrompt::credentials(const ConnectionPtr& c)
{
    if (c->username.isEmpty()) {
        const std::optional<QString> answer = dialogs::get_text(window_, "RDP username", "Username:");
        if (!answer || answer->trimmed().isEmpty())
            return std::nullopt;
        c->username = answer->trimmed();
        store_.save_profile(c);
    }
    const QString kind = uses_private_key(*c) ? KIND_KEY_PASSPHRASE : KIND_PASSWORD;
    if (uses_private_key(*c) && !QFileInfo(c->ssh_key_path).isFile()) {
        dialogs::warning(window_, constants().APP_NAME, "Select a valid SSH private-key file in the server settings.");
        return std::nullopt;
    }
    if (const std::optional<QString> saved = read_password(*c, kind))
        return saved;
    PasswordDialog dialog(window_, *c, kind);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString secret = dialog.password->text();
    if (dialog.remember->isChecked()) {
        try {
            save_password(*c, secret, kind);
        } catch (const Failure& failure) {
            dialogs::warning(window_, constants().APP_NAME, "Could not save password:\n" + failure.text());
        }
    }
    return secret;
}
