#pragma once

#include "import/imported_servers.h"

#include <QByteArray>
#include <QString>

// The Remote Desktop profile of one connection file (UTF-16 with a byte-order mark, or UTF-8),
// named `name`. A file without a server address gives no profile and counts as such. The
// profile shares no drives, printers or clipboard and uses no gateway; what the file asks for
// of these is kept in `rdp_requests`, under `file_name` (or `name` when none is given).
ImportedServers parse_rdp_file(const QByteArray& bytes, const QString& name,
                               const QString& file_name = QString());

// Reads and parses the file at `path`, named after the file; throws Failure when it cannot be
// read.
ImportedServers read_rdp_file(const QString& path);
