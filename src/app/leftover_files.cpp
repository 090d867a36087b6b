#include "app/leftover_files.h"

#include "platform/data_protection.h"
#include "platform/temporary_names.h"

#include <QDir>
#include <QFile>

namespace {

// Earlier versions wrote the vault through this one fixed name. A file of that name is taken
// for one of those only when it opens as a vault of this user's, so a file the user named so
// stays.
bool is_earlier_vault_temporary(const QFileInfo& entry)
{
    if (entry.fileName() != "credentials.tmp")
        return false;
    QFile file(entry.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const platform::Outcome<platform::UnprotectedData> plain =
        platform::data_protection().unprotect(file.readAll());
    return plain.ok() && plain.value().description.endsWith(" encrypted credentials");
}

}  // namespace

void remove_leftover_temporaries(const QString& data_dir)
{
    const QDir dir(data_dir);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (platform::is_temporary_name(entry.fileName()) || is_earlier_vault_temporary(entry))
            QFile::remove(entry.filePath());
    }
}
