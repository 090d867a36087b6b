#pragma once

#include "platform/ping.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace platform::windows {

// The Windows ping program: one echo, 1200 ms for the reply, no console window.
std::unique_ptr<Ping> make_ping();

// The arguments for one echo to `host`; absent for a host that ping.exe would read as an
// option ("-t", "/?"), which it has no "--" to tell apart from a host.
std::optional<QStringList> ping_arguments(const QString& host);

}  // namespace platform::windows
