#pragma once

#include "platform/outcome.h"

#include <QByteArray>
#include <QString>

// Files of the stand-in secret stores. They stand in for what Windows keeps inside the user's
// profile, so they live apart from the application's data folder and only their owner may read
// them.
namespace platform::linux_backend {

// The folder of the stand-in stores: "kestrune-standin" in $XDG_DATA_HOME when that is an
// absolute path, else in ~/.local/share.
QString store_folder();

// Creates the folder, owner-only, with any missing parents; an existing folder is kept as it is.
Outcome<> make_store_folder(const QString& folder);

// All bytes of the file; a missing file is a failure like an unreadable one.
Outcome<QByteArray> read_whole_file(const QString& path);

// Replaces the file in one step with an owner-only file holding `bytes`; a crash leaves either
// the old file or the new one.
Outcome<> replace_file(const QString& path, const QByteArray& bytes);

// Creates the owner-only file holding `bytes` unless one already exists; gives false, and
// touches nothing, when it does. Readers never see a partly written file.
Outcome<bool> create_file_once(const QString& path, const QByteArray& bytes);

}  // namespace platform::linux_backend
