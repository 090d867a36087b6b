#pragma once

#include "platform/ping.h"
#include "profiles/health.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <atomic>
#include <cstddef>
#include <optional>

// The whole ping of one host may take this long; a ping program still running then is killed.
constexpr int PING_TIME_LIMIT_MS = 2000;
// Each address a host resolves to gets this long to accept the connection.
constexpr int PORT_CONNECT_TIMEOUT_MS = 1200;

// The latency a finished ping's standard output shows: the number after "=" or "<" and before
// "ms", or 0 when there is none.
int latency_from_reply(const QString& output);

// A host's place in a sweep: the sweep's pings, and the host's number in its list.
struct SweepSlot {
    platform::PingSweep& pings;
    std::size_t index;
};

// The latency of one ping, absent when the ping failed in any way. The addresses are those the
// host's name resolved to, for the ways of pinging that do not resolve it themselves.
std::optional<int> ping_latency(const QString& host, const QList<QHostAddress>& addresses,
                                SweepSlot slot, const std::atomic<bool>& stop);

// True when a TCP connection to the host and port is made, trying every resolved address.
// Gives up soon after stop is set, also while the name is being resolved.
bool port_accepts(const QString& host, int port, const std::atomic<bool>& stop);
bool port_accepts(const QList<QHostAddress>& addresses, int port, const std::atomic<bool>& stop);

// Resolves the name once, then ping, then port test; both always run (the port test is
// skipped only once stop is set).
Health check(const QString& host, int port, SweepSlot slot, const std::atomic<bool>& stop);
