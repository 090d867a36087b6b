#pragma once

#include <cstdint>

namespace platform {

// A connected TCP socket as the operating system numbers it (a descriptor or a SOCKET handle),
// or INVALID_TCP_SOCKET.
using TcpSocket = std::intptr_t;
inline constexpr TcpSocket INVALID_TCP_SOCKET = -1;

}  // namespace platform
