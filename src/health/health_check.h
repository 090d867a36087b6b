#pragma once

#include "platform/ping.h"
#include "profiles/health.h"

#include <QString>

#include <atomic>
#include <optional>

// The whole run of the ping program may take this long before it is killed.
constexpr int PING_TIME_LIMIT_MS = 2000;
// Each address a host resolves to gets this long to accept the connection.
constexpr int PORT_CONNECT_TIMEOUT_MS = 1200;

// The latency a finished ping's standard output shows: the number after "=" or "<" and before
// "ms", or 0 when there is none.
int latency_from_reply(const QString& output);

// The latency of one ping, absent when the ping failed in any way.
std::optional<int> ping_latency(const QString& host, const platform::Ping& ping,
                                const std::atomic<bool>& stop);

// True when a TCP connection to the host and port is made, trying every resolved address.
// Gives up soon after stop is set, also while the name is being resolved.
bool port_accepts(const QString& host, int port, const std::atomic<bool>& stop);

// Ping, then port test; both always run (the port test is skipped only once stop is set).
Health check(const QString& host, int port, const platform::Ping& ping,
             const std::atomic<bool>& stop);
