/*
 * Wraps flock() and stat() for locking an already open file. lock_open_file polls a non-blocking
 * exclusive lock until a deadline. names_open_file compares the device and inode behind a path
 * with those of the descriptor.
 */
#include "platform/linux/file_lock_linux.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform::linux_backend {
namespace {

// A holder keeps the lock for one read, change and write; a short pause loses little.
constexpr std::chrono::milliseconds RETRY_PAUSE{10};

}  // namespace

Outcome<bool> lock_open_file(int file_descriptor, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // LOCK_NB makes flock return at once; the waiting happens in this loop so the deadline can
        // be checked.
        if (::flock(file_descriptor, LOCK_EX | LOCK_NB) == 0)
            return true;
        // An interrupted call is retried at once, without checking the deadline.
        if (errno == EINTR)
            continue;
        // Errors other than contention are reported as failures carrying the system message.
        if (errno != EWOULDBLOCK)
            return Outcome<bool>::failed(QString::fromLocal8Bit(std::strerror(errno)));
        // The deadline is checked only after an attempt, so a timeout_ms of 0 or less still tries
        // once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
}

bool names_open_file(const QString& path, int file_descriptor)
{
    struct stat open_file {};
    struct stat named {};
    return ::fstat(file_descriptor, &open_file) == 0
           && ::stat(QFile::encodeName(path).constData(), &named) == 0
           && open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace platform::linux_backend
