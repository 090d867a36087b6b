#pragma once

#include "platform/stream_sockets.h"

namespace platform::linux_backend {

// The POSIX sockets of this system: socket pairs are Unix-domain pairs.
const StreamSockets& stream_sockets();

}  // namespace platform::linux_backend
