#pragma once

#include "platform/ping.h"

#include <functional>
#include <memory>

namespace platform::linux_backend {

// The two kinds of ICMP socket a process may get: a datagram socket, which the system gives
// where net.ipv4.ping_group_range covers the user's group (the kernel then sets the identifier
// and the checksum and hands over replies to this socket only), and a raw socket, which needs
// CAP_NET_RAW and sees every ICMP message that reaches the host.
enum class IcmpSocketKind { datagram, raw };

// Opens a socket as socket(2) does; tests hand in one that refuses.
using SocketOpener = std::function<int(int domain, int type, int protocol)>;

// True when the system gives this process an IPv4 ICMP socket of that kind.
bool icmp_socket_allowed(IcmpSocketKind kind, const SocketOpener& open);

// Pings from this process: one socket per address family serves a whole sweep, its requests
// paced, its replies matched to the requests by identifier, sequence number, source address
// and a token of the sweep's own in the payload; anything else that arrives is ignored.
std::unique_ptr<PingMethod> make_icmp_ping(IcmpSocketKind kind, SocketOpener open);

}  // namespace platform::linux_backend
