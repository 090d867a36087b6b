#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <memory>

namespace platform {

// What one run of the ping program gave.
struct PingReply {
    enum class Outcome {
        finished,     // ran to its end; exit_code and output are valid
        not_started,  // the program could not be started
        timed_out,    // still running at the time limit, and killed
        stopped,      // cut short because the caller asked to stop, and killed
        crashed,      // ended abnormally
        unreadable,   // ended, but its output could not be read as text
    };
    Outcome outcome = Outcome::not_started;
    int exit_code = -1;
    QString output;
};

// A reply to an echo request waits this long, as long as the ping program is told to wait.
constexpr int ECHO_REPLY_WAIT_MS = 1200;

// The pings of one health sweep. A host is named by its place in the list the sweep was
// started with; every way of pinging renders its reply in the Windows ping program's reply
// form ("time=23ms", "time<1ms"), so that one latency pattern reads them all alike.
class PingSweep {
public:
    virtual ~PingSweep() = default;
    // One echo to host `index`, whose name resolved to the numeric `addresses` in the
    // resolver's order (empty when it did not resolve). Gives up after time_limit_ms, or soon
    // after stop becomes true. Called from several threads at once, once per host.
    virtual PingReply run(std::size_t index, const QStringList& addresses, int time_limit_ms,
                          const std::atomic<bool>& stop) = 0;
};

// A way of sending pings: the ping program once per host, or one socket or one process that
// serves a whole sweep.
class PingMethod {
public:
    virtual ~PingMethod() = default;
    // Starts the pings of one sweep over the hosts, as the profiles give them.
    virtual std::unique_ptr<PingSweep> start_sweep(const QStringList& hosts) const = 0;
    // What the start-up message calls it, e.g. "ICMP datagram sockets".
    virtual QString description() const = 0;
};

// One echo request to a host through the system's ping program.
class Ping : public PingMethod {
public:
    // Gives up after time_limit_ms, or soon after stop becomes true, killing the program.
    // Called from several threads at once.
    virtual PingReply run(const QString& host, int time_limit_ms,
                          const std::atomic<bool>& stop) const = 0;

    // Runs the program once per host; the addresses are the program's own to find.
    std::unique_ptr<PingSweep> start_sweep(const QStringList& hosts) const override;
    QString description() const override;
};

// The way every sweep pings: the one the backend chose, or one that never answers where the
// backend has none.
std::shared_ptr<const PingMethod> ping();

// Chooses the way of pinging once, and writes which one to standard error.
void prepare_ping();

// The system's ping program once per host, whatever way was chosen: what a user would run by
// hand, for comparisons.
std::shared_ptr<const PingMethod> ping_program();

namespace testing {
// Replaces the ping for the sweeps started afterwards; nullptr brings back the backend's.
void replace_ping(std::shared_ptr<const PingMethod> replacement);
}  // namespace testing

}  // namespace platform
