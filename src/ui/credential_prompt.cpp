/*
 * Gets the secret that opening a connection needs. It first fills in a missing username, then
 * returns a saved password or key passphrase when one can be read, and otherwise asks with a
 * dialog, saving the answer when remember is ticked.
 */
#include "ui/main_window.h"

#include "app/constants.h"
#include "common/failure.h"
#include "secrets/credential_store.h"
#include "ui/dialogs.h"
#include "ui/password_dialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>

std::optional<QString> MainWindow::credentials(const ConnectionPtr& c)
{
    if (c->username.isEmpty()) {
        const std::optional<QString> answer = dialogs::get_text(this, "RDP username", "Username:");
        if (!answer || answer->trimmed().isEmpty())
            return std::nullopt;
        c->username = answer->trimmed();
        save_connections_or_report();
    }
    // A key file is checked before anything is read or asked for. If saving fails, the user is
    // only warned, and the typed secret is still returned.
    const QString kind = uses_private_key(*c) ? KIND_KEY_PASSPHRASE : KIND_PASSWORD;
    if (uses_private_key(*c) && !QFileInfo(c->ssh_key_path).isFile()) {
        dialogs::warning(this, constants().APP_NAME, "Select a valid SSH private-key file in the server settings.");
        return std::nullopt;
    }
    if (const std::optional<QString> saved = read_password(*c, kind))
        return saved;
    PasswordDialog dialog(this, *c, kind);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString secret = dialog.password->text();
    if (dialog.remember->isChecked()) {
        try {
            save_password(*c, secret, kind);
        } catch (const Failure& failure) {
            dialogs::warning(this, constants().APP_NAME, "Could not save password:\n" + failure.text());
        }
    }
    return secret;
}
