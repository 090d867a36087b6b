#include "app/leftover_files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

void remove_leftover_temporaries(const QString& data_dir)
{
    // Files replaced in one step write beside themselves under their name and six random
    // characters; the vault writes through a temporary of its own.
    static const QRegularExpression leftover(
        "^((connections\\.json|known_hosts|app_lock\\.dat|app_lock\\.disabled)\\.[A-Za-z0-9]{6}"
        "|credentials\\.tmp)$");
    const QDir dir(data_dir);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (leftover.match(entry.fileName()).hasMatch())
            QFile::remove(entry.filePath());
    }
}
