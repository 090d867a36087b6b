/*
 * Blocking TCP connect with a time limit, socket close, and numeric host resolution.
 */
#pragma once

#include "platform/platform.h"

namespace platform::linux_backend {

TcpSocket tcp_connect(const QString& host, int port, int timeout_ms, QString& error);
void close_tcp_socket(TcpSocket socket);
QStringList resolve_host(const QString& host);

}  // namespace platform::linux_backend
