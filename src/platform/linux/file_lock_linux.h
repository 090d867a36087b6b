#pragma once

#include "platform/outcome.h"

#include <QString>

namespace platform::linux_backend {

// flock() on the open file, tried again every few milliseconds until `timeout_ms` has passed:
// true once taken, false while another process holds it.
Outcome<bool> lock_open_file(int file_descriptor, int timeout_ms);

// Whether `path` is the very file open under the descriptor (same device and inode).
bool names_open_file(const QString& path, int file_descriptor);

}  // namespace platform::linux_backend
