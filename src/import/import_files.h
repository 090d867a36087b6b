#pragma once

#include "import/imported_servers.h"
#include "import/openssh_config.h"

#include <QString>
#include <QStringList>

#include <atomic>

// Whether the import reads the file as a Remote Desktop file (by its ".rdp" name, in any case)
// rather than as an OpenSSH configuration.
bool is_rdp_file(const QString& path);

// Reads every file the user chose for an import, in order. Touches no shared state, so it may
// run on a thread of its own; gives up with Failure(IMPORT_CANCELLED) soon after
// `cancel` is set. Throws Failure when a chosen file cannot be read.
ImportedServers read_import_files(const QStringList& paths, const OpensshContext& ssh,
                                  const std::atomic<bool>& cancel);
