#include "ssh/ssh_transport.h"

#include "common/failure.h"
#include "common/name_lookup.h"
#include "ssh/host_key_algorithms.h"
#include "ssh/ssh_session_core.h"

namespace {

const int CONNECT_TIMEOUT_MS = 5000;
const int START_TIMEOUT_S = 8;

void stop_if_cancelled(const std::atomic<bool>& cancel)
{
    if (cancel.load())
        throw Failure(HOST_KEY_FETCH_CANCELLED);
}

// A connection to the first address of the host that accepts one. The name is resolved with a
// time limit: the system's resolver may never answer for some names.
platform::TcpSocket connect_to(const QString& host, int port, const std::atomic<bool>& cancel)
{
    const std::optional<QList<QHostAddress>> addresses =
        resolve_within(host, NAME_LOOKUP_TIME_LIMIT_MS, cancel);
    stop_if_cancelled(cancel);
    if (!addresses)
        throw Failure(QString("Could not resolve %1 within %2 seconds")
                          .arg(host)
                          .arg(NAME_LOOKUP_TIME_LIMIT_MS / 1000));
    if (addresses->isEmpty())
        throw Failure(QString("Could not resolve %1").arg(host));
    QString reason;
    for (const QHostAddress& address : *addresses) {
        stop_if_cancelled(cancel);
        const platform::TcpSocket socket =
            platform::tcp_connect(address.toString(), port, CONNECT_TIMEOUT_MS, reason);
        if (socket != platform::INVALID_TCP_SOCKET)
            return socket;
    }
    throw Failure(reason);
}

}  // namespace

HostKey fetch_host_key(const QString& host, int port, const std::atomic<bool>& cancel,
                       const QByteArray& host_key_algorithms)
{
    // The core ends the transport and closes the socket when it goes, also after a failure.
    SshSessionCore transport;
    transport.socket = connect_to(host, port, cancel);
    stop_if_cancelled(cancel);
    transport.start_transport(host, port, START_TIMEOUT_S, host_key_algorithms.constData(),
                              QString());
    return transport.server_host_key();
}

HostKey fetch_host_key(const QString& host, int port)
{
    const std::atomic<bool> never{false};
    return fetch_host_key(host, port, never, all_host_key_algorithms());
}
