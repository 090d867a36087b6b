#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

// A name that takes longer to resolve counts as not resolved: by the health check (its port as
// not open) and by the host-key fetch before the first connection.
constexpr int NAME_LOOKUP_TIME_LIMIT_MS = 3000;

// Resolving a name blocks for as long as the system's resolver takes, and some names never get
// an answer. The lookup runs on a thread of its own that nobody waits for; the caller waits at
// most `time_limit_ms`, and gives up soon after `stop` is set.
//
// Gives the addresses in the resolver's order (none when the name does not resolve), or nothing
// when the time ran out or stop was set first. A lookup still running is shared by the next call
// for the same name, so a name that never resolves holds one thread, not one per sweep.
std::optional<QList<QHostAddress>> resolve_within(const QString& host, int time_limit_ms,
                                                  const std::atomic<bool>& stop);
