#pragma once

#include "platform/stream_sockets.h"

namespace platform::windows {

// Winsock sockets; a socket pair is a loopback connection whose accepted end is checked to be
// our own, since Windows has no socketpair.
const StreamSockets& stream_sockets();

}  // namespace platform::windows
