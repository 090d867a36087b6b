#include "common/atomic_file.h"

#include "common/failure.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "platform/temporary_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace {

// Enough for a clash with a temporary of a concurrent write to be passed over, not so many
// that a folder that refuses every name keeps the write going.
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;
constexpr int SYMBOLIC_LINK_DEPTH = 128;

void make_folder(const QString& folder, FileAccess access)
{
    if (access == FileAccess::OWNER_ONLY) {
        const platform::Outcome<> made = platform::make_private_folder(folder);
        if (!made.ok())
            throw Failure(made.error());
    } else if (!QDir().mkpath(folder)) {
        throw Failure(QString("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    }
}

// A symbolic link is followed, so the file it points to is replaced and the link stays a link.
QString replaced_path(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < SYMBOLIC_LINK_DEPTH && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

// A new, empty temporary beside `path`, under a name of its own: two writes of the same file,
// from two copies of the program, never write into one temporary.
void open_temporary(QFile& file, const QString& path)
{
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        file.setFileName(platform::temporary_name(path));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return;
        if (!QFileInfo::exists(file.fileName()))
            break;
    }
    throw Failure(file.errorString());
}

void narrow_access(QFile& file, const QString& path, FileAccess access)
{
    if (access == FileAccess::OWNER_ONLY) {
        // Narrowed before the first byte is written, so the content never sits in a file that
        // others may read.
        const platform::Outcome<> narrowed = platform::restrict_to_owner(file);
        if (!narrowed.ok())
            throw Failure(narrowed.error());
    } else if (QFileInfo::exists(path) && !file.setPermissions(QFileInfo(path).permissions())) {
        // The user's own file keeps the mode the user gave it.
        throw Failure(file.errorString());
    }
}

void write_to_disk(QFile& file, const QString& path, const QByteArray& bytes)
{
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw Failure(file.errorString());
    if (!platform::flush_to_disk(file.handle()))
        throw Failure(QString("Cannot write %1 to the disk").arg(QDir::toNativeSeparators(path)));
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw Failure(file.errorString());
}

// Replaces `to` by `from` in one step, also where `to` exists.
void rename_over(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), error);
    if (error)
        throw Failure(QString("Cannot replace %1: %2")
                          .arg(QDir::toNativeSeparators(to),
                               QString::fromLocal8Bit(error.message().c_str())));
}

}  // namespace

void write_file_atomically(const QString& path, const QByteArray& bytes, FileAccess access)
{
    const QString target = replaced_path(path);
    make_folder(QFileInfo(target).absolutePath(), access);
    QFile file;
    open_temporary(file, target);
    // On the disk before it takes the file's name, and gone after a failure: a temporary may
    // be a copy of every secret.
    try {
        narrow_access(file, target, access);
        write_to_disk(file, target, bytes);
        rename_over(file.fileName(), target);
    } catch (const Failure&) {
        file.close();
        QFile::remove(file.fileName());
        throw;
    }
}
