#pragma once

#include "platform/ping.h"

#include <memory>

namespace platform::windows {

// The Windows ping program: one echo, 1200 ms for the reply, no console window.
std::unique_ptr<Ping> make_ping();

}  // namespace platform::windows
