#pragma once

#include "profiles/connection.h"

#include <QByteArray>
#include <QList>

#include <optional>

// A reader of the profile-file format that is faster than QJsonDocument, where the build has a
// JSON library for it (simdjson; the Windows build has none and always answers nothing).
// It keeps QJsonDocument's rules by answering only where both would read the same: it gives
// the profiles of a JSON list of entries whose members each appear once, or nothing for
// anything else (not JSON by its stricter rules, not a list, an entry that is not an object,
// a member given twice), which the caller then hands to QJsonDocument. The bytes must already
// be known to be UTF-8. Throws Failure for an entry without a name or a host, as from_dict does.
std::optional<QList<std::shared_ptr<Connection>>> read_profiles_fast(const QByteArray& bytes);

// Bytes whose capacity reaches this far past their end are read where they lie, not copied.
constexpr int READING_PADDING = 64;

// True where the build has that faster reader.
bool has_fast_profile_reader();
