#pragma once

#include "profiles/connection.h"

#include <QSet>
#include <QString>

#include <optional>

class QWidget;
class PasswordDialog;
class ProfileStore;

// Finds the secret a connect needs: asks for a missing user name, refuses a key file that does
// not exist, and gives the saved secret of the right kind or asks for one, saving it when the
// user keeps it ticked. A saved secret that a server refused is not handed over again unasked.
class CredentialPrompt {
public:
    // Prompts are parented to window; a user name asked for is saved through store.
    CredentialPrompt(ProfileStore& store, QWidget* window);

    // The secret to connect with, or nothing when the connect must stop.
    std::optional<QString> credentials(const ConnectionPtr& c);
    // After the server refused the secret just given: asks for another, with an empty field.
    // Nothing when the user gives up.
    std::optional<QString> ask_again(const ConnectionPtr& c);
    // A server refused the secret of this profile. Until a new one is saved, connects ask,
    // with the saved one filled in and masked, and save only when told to replace it.
    void mark_refused(const QString& profile_id);
    bool refused(const QString& profile_id) const { return refused_.contains(profile_id); }

private:
    std::optional<QString> ask(const ConnectionPtr& c, const QString& kind, PasswordDialog& dialog);

    ProfileStore& store_;
    QWidget* window_;
    // Kept for the life of the window only: after a restart the saved secret is tried once more.
    QSet<QString> refused_;
};
