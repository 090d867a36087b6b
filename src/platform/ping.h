#pragma once

#include <QString>

#include <atomic>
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

// One echo request to a host through the system's ping program.
class Ping {
public:
    virtual ~Ping() = default;
    // Gives up after time_limit_ms, or soon after stop becomes true, killing the program.
    // Called from several threads at once.
    virtual PingReply run(const QString& host, int time_limit_ms,
                          const std::atomic<bool>& stop) const = 0;
};

// The ping every check uses: the backend's program, or one that never starts where the
// backend has none.
std::shared_ptr<const Ping> ping();

namespace testing {
// Replaces the ping for the checks started afterwards; nullptr brings back the backend's.
void replace_ping(std::shared_ptr<const Ping> replacement);
}  // namespace testing

}  // namespace platform
