#pragma once

#include "platform/ping.h"

#include <QString>

#include <memory>

namespace platform::linux_backend {

// fping, one process for a whole sweep: the hosts go to its standard input, one a line, and
// each reply is read as it comes. A host that fping would read as something else (an option,
// a comment, two hosts, nothing) never reaches it and counts as not answering.
std::unique_ptr<PingMethod> make_fping(const QString& program);

// True when the host may be handed to fping as one line of its input.
bool fping_accepts_host(const QString& host);

// True when the program runs and gets an answer from the loopback address, which it cannot
// where the system gives it no ICMP socket either.
bool fping_works(const QString& program);

}  // namespace platform::linux_backend
