#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::windows {

// A connected blocking SOCKET, or -1 with the reason in `error`. Each address the name resolves
// to is tried in turn, each with `timeout_ms` to connect.
std::intptr_t tcp_connect(const std::wstring& host, int port, int timeout_ms, std::wstring& error);
void close_tcp_socket(std::intptr_t socket);

// The numeric addresses the name resolves to, in the resolver's order; empty when it does not.
std::vector<std::wstring> resolve_host(const std::wstring& host);

}  // namespace platform::windows
