#pragma once

#include "import/imported_servers.h"

#include <QByteArray>
#include <QString>

// The Remote Desktop profile of one connection file (UTF-16 with a byte-order mark, or UTF-8),
// named `name`. A file without a server address gives no profile and counts as such.
ImportedServers parse_rdp_file(const QByteArray& bytes, const QString& name);

// Reads and parses the file at `path`, named after the file; throws Failure when it cannot be
// read.
ImportedServers read_rdp_file(const QString& path);
