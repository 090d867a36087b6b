#pragma once

#include <QString>

namespace platform {

// Texts that speak of the system the program runs on or of where it keeps things: each backend
// words them for its own system.
struct Texts {
    // The credential prompt's tick that saves the password or passphrase.
    QString save_secret;
    // The line under the name and version in About.
    QString about;
    // The server editor's help beside the drive redirection option.
    QString drive_help;
    // Begins the failure of a credential that no store would take; the reason follows.
    QString credential_not_saved;
    // The name the backup export offers first.
    QString backup_file_name;
};

// The backend's texts; on a system without a backend, texts that name no system.
Texts texts();

}  // namespace platform
