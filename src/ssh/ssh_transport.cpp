#include "ssh/ssh_transport.h"

#include "ssh/host_key_algorithms.h"
#include "ssh/ssh_session_core.h"

namespace {

const int CONNECT_TIMEOUT_MS = 5000;
const int START_TIMEOUT_S = 8;

}  // namespace

HostKey fetch_host_key(const QString& host, int port)
{
    // The core ends the transport and closes the socket when it goes, also after a failure.
    SshSessionCore transport;
    transport.start(host, port, CONNECT_TIMEOUT_MS, START_TIMEOUT_S,
                    all_host_key_algorithms().constData(), QString());
    return transport.server_host_key();
}
