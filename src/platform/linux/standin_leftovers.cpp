#include "platform/linux/standin_leftovers.h"

#include "platform/linux/standin_files.h"
#include "platform/temporary_names.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace platform::linux_backend {
namespace {

// A write flushes and renames its temporary within moments; one this old was abandoned.
constexpr qint64 ABANDONED_AFTER_SECONDS = 60;

}  // namespace

void remove_leftover_temporaries(const QString& folder)
{
    const QDateTime abandoned = QDateTime::currentDateTimeUtc().addSecs(-ABANDONED_AFTER_SECONDS);
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (is_temporary_name(entry.fileName()) && entry.lastModified() < abandoned)
            QFile::remove(entry.filePath());
    }
}

void remove_leftover_temporaries() { remove_leftover_temporaries(store_folder()); }

}  // namespace platform::linux_backend
