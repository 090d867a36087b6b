#pragma once

#include "platform/ssh_agent_link.h"

#include <memory>

namespace platform::linux_backend {

// The agent named by SSH_AUTH_SOCK, as OpenSSH's own tools find it; null when the variable is
// unset or nothing listens there. The time limit goes unused: libssh reads the agent's socket
// itself, and a local agent answers at once.
std::unique_ptr<SshAgentLink> link_ssh_agent(int timeout_ms);

}  // namespace platform::linux_backend
