#pragma once

#include <optional>

// The result of one reachability check of a profile.
struct Health {
    // Whole milliseconds; absent when the ping failed. 0 means the ping answered without a time.
    std::optional<int> latency;
    bool port_open = false;
};
