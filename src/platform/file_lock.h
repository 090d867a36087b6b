#pragma once

#include "platform/outcome.h"

#include <QString>

#include <memory>

class QFile;

namespace platform {

// An exclusive lock that every copy of the program takes before it reads, changes and rewrites
// a file that several copies may change at once, so that neither copy's change is lost. The
// lock is held on a file of its own, which goes with the lock where the system lets an open file
// be removed. The lock goes with this object, or with the process when it dies, so a crash never
// leaves it taken.
class FileLock {
public:
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens `path` (created owner-only when missing) and locks it, waiting at most `timeout_ms`
    // for another holder to let go.
    static Outcome<std::shared_ptr<FileLock>> take(const QString& path, int timeout_ms);

private:
    explicit FileLock(std::unique_ptr<QFile> file);

    std::unique_ptr<QFile> file_;
};

}  // namespace platform
