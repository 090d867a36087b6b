#pragma once

#include <QString>

namespace platform::linux_backend {

// The Windows ping program's form of a round-trip time: whole milliseconds, cut rather than
// rounded, and "time<1ms" below one, so that the one latency pattern reads every way alike.
QString windows_time(double milliseconds);

// The reply line of the Windows ping program for an echo answered by `address` after that
// many milliseconds.
QString echo_reply_line(const QString& address, int payload_bytes, double milliseconds);

}  // namespace platform::linux_backend
