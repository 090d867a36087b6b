#pragma once

#include "ssh/host_key.h"

#include <QString>

// Opens a TCP connection to the server (each address it resolves to with 5 seconds to
// connect), runs the SSH start as a client within 8 seconds, without authenticating, and gives
// the host key the server presented. Connection and transport are closed in every case.
// Fails with a text that says what went wrong.
HostKey fetch_host_key(const QString& host, int port);
