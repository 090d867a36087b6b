/*
 * Gives the secret stores their file steps: making the owner-only data folder, reading a whole
 * file and removing one. Each step turns a system failure into a thrown Failure whose text names
 * the path with native separators.
 */
#include "secrets/secret_files.h"

#include "common/constants.h"
#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

void make_data_dir() { value_or_throw(platform::make_private_folder(constants().DATA_DIR)); }

QByteArray read_whole_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QString("Cannot read %1: %2").arg(native(path), file.errorString()));
    // readAll can fail part way and still return the bytes it got, so the device's error is
    // checked before those bytes are returned.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(QString("Cannot read %1: %2").arg(native(path), file.errorString()));
    return bytes;
}

void remove_file_if_present(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.remove())
        throw Failure(QString("Cannot remove %1: %2").arg(native(path), file.errorString()));
}
