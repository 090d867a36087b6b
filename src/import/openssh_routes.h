#pragma once

#include "profiles/tunnel.h"

#include <QString>
#include <QStringList>

#include <optional>

// How OpenSSH client options that lead to a server or forward ports read as profile fields.

// The hops of a ProxyJump value, first hop first, each "[user@]host[:port]" as a jump host
// entry takes it; "none" gives no hops. ssh:// addresses are taken too. Nothing when a hop
// cannot be read.
std::optional<QStringList> proxy_jump_hops(const QString& value);

// The hops of a ProxyCommand in its common form, "ssh -W %h:%p [options] [user@]host" (or
// "-W [%h]:%p", the options -p, -l, -J, -q, -T, -x, -a, -4, -6, -C, -v and their combinations),
// which does what ProxyJump does. Nothing for any other command: it is never run.
std::optional<QStringList> proxy_command_hops(const QStringList& arguments);

// A LocalForward, RemoteForward or DynamicForward line's arguments as a tunnel, written as
// OpenSSH takes them: "[bind:]port host:hostport" ("/" may stand for ":"), or "[bind:]port"
// for a dynamic forward. Nothing for forms a tunnel cannot carry (Unix sockets, a remote
// dynamic forward) or that cannot be read. A "*" or empty bind address is every address.
std::optional<Tunnel> forward_tunnel(Tunnel::Kind kind, const QStringList& arguments);
