#pragma once

#include "platform/ping.h"

namespace platform::windows {

// The Windows ping program: one echo, 1200 ms for the reply, no console window.
PingProgram ping_program();

}  // namespace platform::windows
