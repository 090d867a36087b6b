#pragma once

#include <cstdint>
#include <string>

namespace platform::windows {

// A connected blocking SOCKET, or -1 with the reason in `error`. Each address the name resolves
// to is tried in turn, each with `timeout_ms` to connect.
std::intptr_t tcp_connect(const std::wstring& host, int port, int timeout_ms, std::wstring& error);
void close_tcp_socket(std::intptr_t socket);

}  // namespace platform::windows
