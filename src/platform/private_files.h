#pragma once

#include "platform/outcome.h"

#include <QString>

class QFileDevice;

// Files and folders that only their owner may open. Linux keeps them so through their mode bits
// (folders 0700, files 0600); Windows through the access list of the user's profile folder, so
// there these calls change nothing.
namespace platform {

// Creates the folder with any missing parents; the folder itself, when it is made here, is open
// to its owner alone. An existing folder is left as it is.
Outcome<> make_private_folder(const QString& folder);

// Takes from an existing file or folder every right of other users; a symbolic link is left
// alone, so nothing outside is changed through it.
Outcome<> restrict_to_owner(const QString& path);

// Narrows the folder and everything directly inside it, as files written before the folder was
// private may still be open to others. A missing folder is no failure; a failure on one entry
// does not stop the others and is the one reported.
Outcome<> restrict_folder_to_owner(const QString& folder);

// Makes an open file, such as the temporary behind a QSaveFile, readable and writable by its
// owner alone, before anything is written into it.
Outcome<> restrict_to_owner(QFileDevice& file);

}  // namespace platform
