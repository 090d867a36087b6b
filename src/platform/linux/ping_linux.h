#pragma once

#include "platform/linux/icmp_sweep.h"
#include "platform/ping.h"

#include <QString>

#include <memory>

namespace platform::linux_backend {

// The best way of pinging this process has: ICMP datagram sockets, else raw ICMP sockets,
// else one fping process per sweep, else the ping program once per host.
std::unique_ptr<PingMethod> make_ping();

// What the choice of make_ping may use; tests hand in a socket opener that refuses, or
// programs that do not exist.
struct PingChoices {
    SocketOpener open_socket;
    QString fping = "fping";
    QString ping = "ping";
};
std::unique_ptr<PingMethod> choose_ping(const PingChoices& choices);

// iputils ping, run like the Windows one: one echo, 1.2 s for the reply, numeric output.
std::unique_ptr<Ping> make_ping_program();

// The same runner over another program, which gets the same arguments.
std::unique_ptr<Ping> make_ping_with_program(const QString& program);

// iputils' reply text in the Windows reply form ("time=23ms", "time<1ms"), so that the one
// latency pattern reads both systems alike.
QString windows_reply_form(const QString& iputils_output);

}  // namespace platform::linux_backend
