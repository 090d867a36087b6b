#include "platform/linux/standin_files.h"

#include "platform/linux/private_files_linux.h"
#include "platform/temporary_names.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::linux_backend {
namespace {

QString system_text(int error_number) { return QString::fromLocal8Bit(std::strerror(error_number)); }

QString failure_text(const QString& what, const QString& path, int error_number)
{
    return QString("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), system_text(error_number));
}

// Loops over partial writes: a 10-byte write that returns 4 moves on by 4 and tries the remaining
// 6. It retries on EINTR, and on any other error gives false with errno left for the caller.
bool write_all(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// A new owner-only file beside `path` holding `bytes`, flushed to disk; gives its name.
Outcome<QString> write_temporary(const QString& path, const QByteArray& bytes)
{
    // mkstemp's six random characters follow our temporary mark, so the clean-up knows it.
    QByteArray name = QFile::encodeName(path + TEMPORARY_MARK) + "XXXXXX";
    // mkstemp replaces the trailing XXXXXX in place, so afterwards name holds the real path of the
    // file it opened exclusively.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return Outcome<QString>::failed(failure_text("Cannot create a file beside", path, errno));
    const QString temporary = QFile::decodeName(name);
    // errno is saved before close and unlink, which could overwrite it; the half-written temporary
    // is removed so no partial copy stays behind.
    if (::fchmod(fd, 0600) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
        const int error_number = errno;
        ::close(fd);
        ::unlink(name.constData());
        return Outcome<QString>::failed(failure_text("Cannot write", temporary, error_number));
    }
    // close can report a write error that was deferred, so a failure here also discards the
    // temporary.
    if (::close(fd) != 0) {
        const int error_number = errno;
        ::unlink(name.constData());
        return Outcome<QString>::failed(failure_text("Cannot write", temporary, error_number));
    }
    return temporary;
}

}  // namespace

QString store_folder()
{
    const QString xdg = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    // An unset, empty or relative XDG_DATA_HOME falls back to ~/.local/share.
    const QString base =
        QDir::isAbsolutePath(xdg) ? xdg : QDir(QDir::homePath()).filePath(".local/share");
    return QDir(base).filePath("kestrune-standin");
}

Outcome<> make_store_folder(const QString& folder) { return make_private_folder(folder); }

Outcome<QByteArray> read_whole_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Outcome<QByteArray>::failed(
            QString("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    const QByteArray bytes = file.readAll();
    // A read error after a successful open is caught here rather than giving back truncated bytes.
    if (file.error() != QFileDevice::NoError)
        return Outcome<QByteArray>::failed(
            QString("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return bytes;
}

Outcome<> replace_file(const QString& path, const QByteArray& bytes)
{
    const Outcome<QString> temporary = write_temporary(path, bytes);
    if (!temporary.ok())
        return Outcome<>::failed(temporary.error());
    const QByteArray from = QFile::encodeName(temporary.value());
    // rename swaps the target in one step; a failed rename leaves the old file untouched and
    // removes the temporary.
    if (::rename(from.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error_number = errno;
        ::unlink(from.constData());
        return Outcome<>::failed(failure_text("Cannot replace", path, error_number));
    }
    return Done{};
}

Outcome<bool> create_file_once(const QString& path, const QByteArray& bytes)
{
    const Outcome<QString> temporary = write_temporary(path, bytes);
    if (!temporary.ok())
        return Outcome<bool>::failed(temporary.error());
    // link() never replaces an existing name, so of two processes racing here one file wins
    // and both go on with it.
    const QByteArray from = QFile::encodeName(temporary.value());
    const int result = ::link(from.constData(), QFile::encodeName(path).constData());
    // errno is captured before unlink, which could change it.
    const int error_number = errno;
    ::unlink(from.constData());
    if (result == 0)
        return true;
    // EEXIST means some file already holds the name; its contents are not checked.
    if (error_number == EEXIST)
        return false;
    return Outcome<bool>::failed(failure_text("Cannot create", path, error_number));
}

}  // namespace platform::linux_backend
