#pragma once

#include "platform/ping.h"

namespace platform::standin {

// iputils ping, run like the Windows one: one echo, 1.2 s for the reply, numeric output.
PingProgram ping_program();

// iputils' reply text in the Windows reply form ("time=23ms", "time<1ms"), so that the one
// latency pattern reads both systems alike.
QString windows_reply_form(const QString& iputils_output);

}  // namespace platform::standin
