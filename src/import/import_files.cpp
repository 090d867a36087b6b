/*
 * Reads the chosen import files in order; a file whose name ends in ".rdp" is read as a Remote
 * Desktop file and any other as an OpenSSH configuration.
 */
#include "import/import_files.h"

#include "common/failure.h"
#include "import/rdp_file.h"

#include <QFileInfo>

bool is_rdp_file(const QString& path)
{
    return QFileInfo(path).suffix().compare("rdp", Qt::CaseInsensitive) == 0;
}

ImportedServers read_import_files(const QStringList& paths, const OpensshContext& ssh,
                                  const std::atomic<bool>& cancel)
{
    ImportedServers servers;
    for (const QString& path : paths) {
        // The flag is checked before each file; the OpenSSH reader also receives it.
        if (cancel.load())
            throw Failure(IMPORT_CANCELLED);
        servers.add(is_rdp_file(path) ? read_rdp_file(path)
                                      : read_openssh_config(path, ssh, cancel));
    }
    return servers;
}
