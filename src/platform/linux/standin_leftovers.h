#pragma once

#include <QString>

namespace platform::linux_backend {

// Removes the temporaries that writes of the stand-in stores leave behind when a crash or a kill
// cuts them short: each is an encrypted copy of the whole credential table or of the master key,
// so a secret forgotten since would stay recoverable through it. Only names with our own
// temporary mark are touched (platform/temporary_names.h), and only once they are older than any
// write takes: the folder is shared by every copy of the program the user runs, whatever its
// data folder.
void remove_leftover_temporaries(const QString& folder);
void remove_leftover_temporaries();

}  // namespace platform::linux_backend
