#pragma once

#include <QString>

// The system's load averages over 1, 5 and 15 minutes as /proc/loadavg gives them, written beside
// each figure; "?" where the system has no such file.
QString machine_load();
