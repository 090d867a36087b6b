/*
 * Keeps files and folders owner-only through their mode bits: make_private_folder creates a folder
 * with mode 0700, and the restrict functions clear group and other bits on one path, on a folder
 * and its direct entries, or on an open file. Failures name the path and the system's error text.
 */
#include "platform/linux/private_files_linux.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform::linux_backend {
namespace {

QString failure_text(const QString& what, const QString& path, int error_number)
{
    return QString("%1 %2: %3")
        .arg(what, QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error_number)));
}

}  // namespace

Outcome<> make_private_folder(const QString& folder)
{
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        return Outcome<>::failed("Cannot create the folder " + QDir::toNativeSeparators(parent));
    // The umask can only narrow 0700; EEXIST passes only for a directory, which keeps its mode,
    // while a file at that path fails.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0
        || (errno == EEXIST && QFileInfo(folder).isDir()))
        return Done{};
    return Outcome<>::failed("Cannot create the folder " + QDir::toNativeSeparators(folder));
}

Outcome<> restrict_path_to_owner(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat reads a link's own mode, so a link is never followed to its target.
    if (::lstat(name.constData(), &info) != 0)
        return Outcome<>::failed(failure_text("Cannot read the mode of", path, errno));
    // Links are left alone, and a path already without group and other bits returns without a
    // chmod.
    if (S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0)
        return Done{};
    // Masking with 07700 keeps the owner, setuid, setgid and sticky bits: 0755 becomes 0700, 0644
    // becomes 0600, 02775 becomes 02700.
    if (::chmod(name.constData(), info.st_mode & 07700) != 0)
        return Outcome<>::failed(failure_text("Cannot change the mode of", path, errno));
    return Done{};
}

Outcome<> restrict_folder_to_owner(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink())
        return Done{};
    Outcome<> result = restrict_path_to_owner(folder);
    const QDir dir(folder);
    // Only direct entries are narrowed; what lies inside a subfolder keeps its mode.
    for (const QString& entry :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const Outcome<> narrowed = restrict_path_to_owner(dir.filePath(entry));
        // Every entry is tried even after a failure; the first failure found is the one returned.
        if (result.ok() && !narrowed.ok())
            result = narrowed;
    }
    return result;
}

Outcome<> restrict_file_to_owner(QFileDevice& file)
{
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return Outcome<>::failed(QString("Cannot change the mode of %1: %2")
                                     .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    return Done{};
}

}  // namespace platform::linux_backend
