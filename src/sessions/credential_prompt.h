#pragma once

#include "profiles/connection.h"

#include <QString>

#include <optional>

class QWidget;
class ProfileStore;

// Finds the secret a connect needs: asks for a missing user name, refuses a key file that does
// not exist, and gives the saved secret of the right kind or asks for one, saving it when the
// user keeps it ticked.
class CredentialPrompt {
public:
    // Prompts are parented to window; a user name asked for is saved through store.
    CredentialPrompt(ProfileStore& store, QWidget* window);

    // The secret to connect with, or nothing when the connect must stop.
    std::optional<QString> credentials(const ConnectionPtr& c);

private:
    ProfileStore& store_;
    QWidget* window_;
};
