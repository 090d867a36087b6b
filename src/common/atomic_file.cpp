#include "common/atomic_file.h"

#include "common/failure.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

void write_file_atomically(const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Failure(QString("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Failure(file.errorString());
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
