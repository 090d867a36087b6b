#pragma once

#include <QString>

#include <utility>

// Loopback ports that stand for Remote Desktop servers behind jump hosts. The certificate a
// server presents through such a port is checked and stored under the server's own name, not
// the port's, which changes with every connection. GUI thread only.
void note_forwarded_rdp_server(int loopback_port, const QString& host, int port);
void forget_forwarded_rdp_server(int loopback_port);
// The server a connection to host and port reaches: the one behind a noted loopback port, else
// host and port themselves.
std::pair<QString, int> rdp_server_behind(const QString& host, int port);
