#pragma once

#include "platform/outcome.h"

#include <QString>

class QFileDevice;

// Owner-only files and folders through their mode bits.
namespace platform::linux_backend {

// Creates the missing parents with the usual modes and the folder itself 0700; an existing
// folder is kept as it is.
Outcome<> make_private_folder(const QString& folder);

// Clears the group and other bits of a file or folder; a symbolic link is not followed.
Outcome<> restrict_path_to_owner(const QString& path);

// Narrows the folder and what lies directly in it; a missing folder is no failure.
Outcome<> restrict_folder_to_owner(const QString& folder);

// Sets an open file to 0600.
Outcome<> restrict_file_to_owner(QFileDevice& file);

}  // namespace platform::linux_backend
