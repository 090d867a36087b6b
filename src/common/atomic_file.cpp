#include "common/atomic_file.h"

#include "common/failure.h"
#include "platform/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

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

}  // namespace

void write_file_atomically(const QString& path, const QByteArray& bytes, FileAccess access)
{
    make_folder(QFileInfo(path).absolutePath(), access);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Failure(file.errorString());
    if (access == FileAccess::OWNER_ONLY) {
        // Narrowed before the first byte is written, so the content never sits in a file that
        // others may read.
        const platform::Outcome<> narrowed = platform::restrict_to_owner(file);
        if (!narrowed.ok()) {
            file.cancelWriting();
            throw Failure(narrowed.error());
        }
    }
    // QSaveFile buffers, and a commit after a failed buffered write can still report success:
    // flush first, so a full disk surfaces here and the old file stays in place.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString text = file.errorString();
        file.cancelWriting();
        throw Failure(text);
    }
    if (!file.commit())
        throw Failure(file.errorString());
}
