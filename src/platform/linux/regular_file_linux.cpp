/*
 * Opens a file read-only only when what was opened is a regular file. O_NONBLOCK keeps open from
 * waiting on a FIFO, fstat then checks the very descriptor that was opened, and QFile takes that
 * descriptor over, closing it itself.
 */
#include "platform/linux/regular_file_linux.h"

#include "platform/regular_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::linux_backend {

Outcome<> open_regular_file(QFile& file)
{
    const QByteArray name = QFile::encodeName(file.fileName());
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Outcome<>::failed(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    // A directory, FIFO or device gives NOT_A_REGULAR_FILE, and the descriptor is closed so it is
    // not leaked.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Outcome<>::failed(NOT_A_REGULAR_FILE);
    }
    // O_NONBLOCK means nothing to a regular file; reads wait for the disk as usual.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        // QFile did not take the descriptor on failure, which is why it was closed by hand first.
        return Outcome<>::failed(file.errorString());
    }
    return Done{};
}

}  // namespace platform::linux_backend
