#pragma once

namespace platform::windows {

enum class FileLockResult { locked, held_elsewhere, failed };

// LockFileEx over the whole of the file behind the C runtime descriptor, tried again every few
// milliseconds until `timeout_ms` has passed. On `failed`, `error` holds the Win32 error code.
FileLockResult lock_whole_file(int file_descriptor, int timeout_ms, unsigned long& error);

}  // namespace platform::windows
