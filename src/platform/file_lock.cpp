#include "platform/file_lock.h"

#include "platform/platform.h"
#include "platform/private_files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace platform {

FileLock::FileLock(std::unique_ptr<QFile> file) : file_(std::move(file)) {}

// The lock file goes while the lock is still held, so it does not linger in the user's folder;
// a copy that waited on it finds it gone and takes a new one. Windows removes no file that is
// open: there the lock is let go first and the file removed after, which fails, harmlessly, when
// another copy has opened it meanwhile to wait for the lock.
FileLock::~FileLock()
{
    const QString path = file_->fileName();
    if (QFile::remove(path))
        return;
    file_->close();
    QFile::remove(path);
}

Outcome<std::shared_ptr<FileLock>> FileLock::take(const QString& path, int timeout_ms)
{
    using Taken = Outcome<std::shared_ptr<FileLock>>;
    const QString shown = QDir::toNativeSeparators(path);
    const Backend& backend = native_backend();
    if (!backend.lock_open_file)
        return Taken::failed(QString("Cannot lock %1: this system has no file locks").arg(shown));
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadWrite))
            return Taken::failed(QString("Cannot lock %1: %2").arg(shown, file->errorString()));
        const Outcome<> narrowed = restrict_to_owner(*file);
        if (!narrowed.ok())
            return Taken::failed(narrowed.error());
        const Outcome<bool> locked =
            backend.lock_open_file(file->handle(), int(qMax<qint64>(0, deadline.remainingTime())));
        if (!locked.ok())
            return Taken::failed(QString("Cannot lock %1: %2").arg(shown, locked.error()));
        if (!locked.value())
            return Taken::failed(
                QString("Cannot lock %1: another copy of the program keeps it locked").arg(shown));
        if (!backend.names_open_file || backend.names_open_file(path, file->handle()))
            return std::shared_ptr<FileLock>(new FileLock(std::move(file)));
    }
}

}  // namespace platform
