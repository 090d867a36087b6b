#pragma once

#include <QString>

// The pattern match OpenSSH uses for host names in its configuration and known_hosts files: "*"
// stands for any run of characters, "?" for one, everything else for itself, case counting.
bool matches_wildcard(const QString& text, const QString& pattern);
