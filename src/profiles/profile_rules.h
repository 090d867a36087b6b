#pragma once

#include "profiles/profile_file.h"

#include <QString>

#include <vector>

// The checks that profiles from outside pass: from files of other programs, and from the shared
// list in a database, which anyone with the right to write it may have filled.

// True when a host text from an imported file or the shared list is a plain host name or address. Anything else
// (blanks, control characters, a leading "-" that a program could take for an option) is
// refused, since the text comes from outside and later reaches ping and the session libraries.
bool is_importable_host(const QString& host);

// True when a value holds no control characters.
bool is_plain_text(const QString& value);

// Splits the imported profiles into those to add and those already present, where present
// means the same protocol, host (compared without regard to case), port and user name, either
// in `existing` or earlier among the imported ones.
struct ImportPlan {
    std::vector<Connection> to_add;
    int already_present = 0;
};
ImportPlan plan_import(const ConnectionList& existing, const std::vector<Connection>& imported);
