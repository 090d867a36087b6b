#pragma once

#include "platform/tcp_socket.h"

namespace platform {

// A connected socket on which the SSH agent the user runs answers in the SSH agent protocol,
// for one login. Whatever serves its other end keeps doing so while the link lives.
class SshAgentLink {
public:
    virtual ~SshAgentLink() = default;
    // The socket, once; its taker closes it (close_tcp_socket).
    virtual TcpSocket take_socket() = 0;
};

}  // namespace platform
