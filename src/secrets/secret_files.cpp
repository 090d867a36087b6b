#include "secrets/secret_files.h"

#include "common/constants.h"
#include "platform/platform.h"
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
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(QString("Cannot read %1: %2").arg(native(path), file.errorString()));
    return bytes;
}

void write_whole_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Failure(QString("Cannot write %1: %2").arg(native(path), file.errorString()));
    value_or_throw(platform::restrict_to_owner(file));
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw Failure(QString("Cannot write %1: %2").arg(native(path), file.errorString()));
    if (!platform::flush_to_disk(file.handle()))
        throw Failure(QString("Cannot write %1 to the disk").arg(native(path)));
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw Failure(QString("Cannot write %1: %2").arg(native(path), file.errorString()));
}

void remove_file_if_present(const QString& path)
{
    if (!QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.remove())
        throw Failure(QString("Cannot remove %1: %2").arg(native(path), file.errorString()));
}
