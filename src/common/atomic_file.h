#pragma once

#include <QByteArray>
#include <QString>

// Who may open a written file: its owner alone (every file of the data folder), or whoever the
// user's umask lets in (files the user asked for where they chose, such as exported backups).
enum class FileAccess { OWNER_ONLY, USER_DEFAULT };

// Creates the folder and replaces the file atomically, through a temporary of a name of its
// own (platform/temporary_names.h) that is on the disk before it takes the file's name. Throws
// Failure with the system's text. An owner-only file is written into a new folder that only
// the owner may open.
void write_file_atomically(const QString& path, const QByteArray& bytes,
                           FileAccess access = FileAccess::OWNER_ONLY);
