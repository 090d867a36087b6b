#pragma once

#include <QString>

// Every file we replace in one step is first written to a temporary beside it, named after it:
// the file's name, TEMPORARY_MARK and six random letters or digits. No person names a file so,
// which lets the clean-up after a crash remove our temporaries and never a file of the user's
// (such as "connections.json.backup").
namespace platform {

inline const QString TEMPORARY_MARK = QStringLiteral(".~kestrune-temp-");
constexpr int TEMPORARY_RANDOM_LENGTH = 6;

// A fresh temporary name for the file named `file_name` (a name or a path).
QString temporary_name(const QString& file_name);

// True when the whole of `file_name` (a bare name) is one our writers give a temporary.
bool is_temporary_name(const QString& file_name);

}  // namespace platform
