#pragma once

#include "ssh/host_key.h"

#include <QByteArray>
#include <QString>

#include <atomic>

// The failure of a fetch stopped by its cancel flag.
inline const QString HOST_KEY_FETCH_CANCELLED = QStringLiteral("The host key check was cancelled.");

// The host key a server presents, fetched without authenticating. The name is resolved within
// the health check's limit (common/name_lookup.h), each address it gives has 5 seconds to
// accept the connection, and the SSH start has 8 seconds; connection and transport are closed
// in every case. Only the listed host-key algorithms are offered. Touches no shared state, so it
// may run on a thread of its own, and gives up between those steps once `cancel` is set, with
// Failure(HOST_KEY_FETCH_CANCELLED). Fails with a text that says what went wrong.
HostKey fetch_host_key(const QString& host, int port, const std::atomic<bool>& cancel,
                       const QByteArray& host_key_algorithms);
// Offering every algorithm, never cancelled.
HostKey fetch_host_key(const QString& host, int port);
