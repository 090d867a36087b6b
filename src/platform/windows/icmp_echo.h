#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace platform::windows {

// The system's ICMP helper (IcmpSendEcho2, Icmp6SendEcho2 of iphlpapi), which any user may
// call: one handle per address family serves every check of a sweep, and the system matches
// each reply to its request. Called from several threads at once.
class IcmpEcho {
public:
    IcmpEcho();
    ~IcmpEcho();
    IcmpEcho(const IcmpEcho&) = delete;
    IcmpEcho& operator=(const IcmpEcho&) = delete;

    // True when the IPv4 handle could be opened.
    bool available() const;
    // One echo to a numeric IPv4 or IPv6 address, waiting at most wait_ms for the reply: the
    // round trip in whole milliseconds as the system measures it, or nothing when none came.
    std::optional<unsigned long> echo(const std::string& address, unsigned long wait_ms);

    // The payload the ping program sends.
    static constexpr unsigned PAYLOAD_BYTES = 32;

private:
    void wait_for_send_slot();

    bool winsock_ = false;
    void* v4_ = nullptr;
    void* v6_ = nullptr;
    std::mutex pace_lock_;
    std::chrono::steady_clock::time_point next_send_;
};

}  // namespace platform::windows
