/*
 * Keeps one process-wide map from loopback port to the host and port behind it.
 */
#include "rdp/forwarded_rdp_servers.h"

#include <QHash>

namespace {

QHash<int, std::pair<QString, int>>& forwarded()
{
    static QHash<int, std::pair<QString, int>> servers;
    return servers;
}

}  // namespace

void note_forwarded_rdp_server(int loopback_port, const QString& host, int port)
{
    forwarded().insert(loopback_port, {host, port});
}

void forget_forwarded_rdp_server(int loopback_port) { forwarded().remove(loopback_port); }

std::pair<QString, int> rdp_server_behind(const QString& host, int port)
{
    if (host == "127.0.0.1" && forwarded().contains(port))
        return forwarded().value(port);
    return {host, port};
}
