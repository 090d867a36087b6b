#pragma once

#include "platform/outcome.h"

#include <QString>

class QFile;

namespace platform {

inline const QString NOT_A_REGULAR_FILE = QStringLiteral("it is not a regular file.");

// Opens the file named by `file` for reading when it is a regular file, and refuses anything
// else (a FIFO, a device, a socket) without waiting on it: the open of a FIFO that nobody
// writes to never returns, and a file named in a file from elsewhere may be one. The check and
// the open are one step where the system allows it, so the name cannot change in between.
Outcome<> open_regular_file(QFile& file);

}  // namespace platform
