#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

#include <optional>

// The result of one reachability check of a profile.
struct Health {
    // Whole milliseconds; absent when the ping failed. 0 means the ping answered without a time.
    std::optional<int> latency;
    bool port_open = false;

    friend bool operator==(const Health& a, const Health& b)
    {
        return a.latency == b.latency && a.port_open == b.port_open;
    }
    friend bool operator!=(const Health& a, const Health& b) { return !(a == b); }
};
Q_DECLARE_METATYPE(Health)

// The last check result of each profile, by profile id.
using HealthMap = QHash<QString, Health>;
