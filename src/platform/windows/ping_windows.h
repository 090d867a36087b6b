#pragma once

#include "platform/ping.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace platform::windows {

// Pings from the program through the system's ICMP helper, or where it cannot be opened the
// ping program once per host.
std::unique_ptr<PingMethod> make_ping();

// The Windows ping program: one echo, 1200 ms for the reply, no console window.
std::unique_ptr<Ping> make_ping_program();

// The reply line of ping.exe for an echo that took that many whole milliseconds, which it
// shows as "<1ms" when the system measured 0.
QString echo_reply_line(const QString& address, unsigned long milliseconds);

// The arguments for one echo to `host`; absent for a host that ping.exe would read as an
// option ("-t", "/?"), which it has no "--" to tell apart from a host.
std::optional<QStringList> ping_arguments(const QString& host);

}  // namespace platform::windows
