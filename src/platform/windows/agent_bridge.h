#pragma once

#include "platform/windows/agent_messages.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform::windows::agent {

// Asks one agent: the request message in, its answer out; 0 or a Win32 error code.
using AgentCall = std::function<unsigned long(const Bytes& request, Bytes& answer,
                                              unsigned timeout_ms)>;

// Speaks the SSH agent protocol on a loopback socket on behalf of the agents the user runs,
// for a client (libssh) that can talk to an agent only through a socket. It lists the keys of
// every agent, each once, and has a signature made by the agent that listed the key; every
// other request is refused, so nothing can add, remove or lock keys through it. Each agent
// call ends by the deadline given at the start.
class AgentBridge {
public:
    // A running bridge, or null with the reason in `error`.
    static std::unique_ptr<AgentBridge> open(std::vector<AgentCall> agents,
                                             std::chrono::steady_clock::time_point deadline,
                                             std::wstring& error);
    // Stops serving and closes the bridge's end; the client's end then reads end of stream.
    ~AgentBridge();
    AgentBridge(const AgentBridge&) = delete;
    AgentBridge& operator=(const AgentBridge&) = delete;

    // The client's end of the connection (a SOCKET), once: its taker closes it.
    std::intptr_t take_client_socket();

private:
    AgentBridge(std::vector<AgentCall> agents, std::chrono::steady_clock::time_point deadline,
                std::intptr_t served, std::intptr_t client);
    void serve();
    Bytes answer(const Bytes& request);
    Bytes list_identities();
    Bytes sign(const Bytes& request);

    std::vector<AgentCall> agents_;
    std::chrono::steady_clock::time_point deadline_;
    std::intptr_t served_;
    std::intptr_t client_;
    // For each key listed, the agent that listed it.
    std::vector<std::pair<Bytes, std::size_t>> owners_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace platform::windows::agent
