/*
 * Takes an exclusive lock over a whole file reached through a C runtime descriptor. It calls
 * LockFileEx in fail-immediately mode and retries until the lock is granted, another kind of error
 * occurs, or the deadline passes.
 */
#include "platform/windows/win32_file_lock.h"

#include <io.h>
#include <windows.h>

namespace platform::windows {
namespace {

// A holder keeps the lock for one read, change and write; a short pause loses little.
constexpr DWORD RETRY_PAUSE_MS = 10;

}  // namespace

FileLockResult lock_whole_file(int file_descriptor, int timeout_ms, unsigned long& error)
{
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(file_descriptor));
    if (file == INVALID_HANDLE_VALUE) {
        error = ERROR_INVALID_HANDLE;
        return FileLockResult::failed;
    }
    // GetTickCount64 does not wrap. A timeout of 0 still makes one attempt, because the deadline
    // is checked only after it.
    const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(timeout_ms);
    for (;;) {
        OVERLAPPED whole_file{};
        // Offset 0 with a length of MAXDWORD high and MAXDWORD low covers every offset the file
        // can have.
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                         MAXDWORD, &whole_file))
            return FileLockResult::locked;
        const DWORD code = ::GetLastError();
        // Only ERROR_LOCK_VIOLATION means another holder has the lock; any other code ends the
        // wait at once.
        if (code != ERROR_LOCK_VIOLATION) {
            error = code;
            return FileLockResult::failed;
        }
        if (::GetTickCount64() >= deadline)
            return FileLockResult::held_elsewhere;
        ::Sleep(RETRY_PAUSE_MS);
    }
}

}  // namespace platform::windows
