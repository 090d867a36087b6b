#pragma once

#include "platform/ping.h"

#include <QString>

#include <memory>

namespace platform::linux_backend {

// iputils ping, run like the Windows one: one echo, 1.2 s for the reply, numeric output.
std::unique_ptr<Ping> make_ping();

// The same runner over another program, which gets the same arguments.
std::unique_ptr<Ping> make_ping_with_program(const QString& program);

// iputils' reply text in the Windows reply form ("time=23ms", "time<1ms"), so that the one
// latency pattern reads both systems alike.
QString windows_reply_form(const QString& iputils_output);

}  // namespace platform::linux_backend
