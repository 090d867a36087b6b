#pragma once

#include "platform/windows/agent_messages.h"

#include <string>

// The two SSH agents Windows users run. Each call sends one request message and gives the
// answer message (agent_messages.h), within `timeout_ms`; it gives 0 on success, else a Win32
// error code (ERROR_TIMEOUT when the agent did not answer in time).
namespace platform::windows::agent {

// Windows' own OpenSSH agent, which listens on this named pipe.
inline const std::wstring OPENSSH_AGENT_PIPE = L"\\\\.\\pipe\\openssh-ssh-agent";

bool openssh_agent_running();
unsigned long ask_openssh_agent(const Bytes& request, Bytes& answer, unsigned timeout_ms);

// PuTTY's Pageant, reached through its window and a shared memory block.
bool pageant_running();
unsigned long ask_pageant(const Bytes& request, Bytes& answer, unsigned timeout_ms);

}  // namespace platform::windows::agent
