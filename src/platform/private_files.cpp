/*
 * Hands each owner-only file operation to the backend when it has one. Otherwise the folder is
 * still created, with default permissions, and the restrictions succeed without changing anything.
 */
#include "platform/private_files.h"

#include "platform/platform.h"

#include <QDir>

namespace platform {

Outcome<> make_private_folder(const QString& folder)
{
    const Backend& backend = native_backend();
    if (backend.make_private_folder)
        return backend.make_private_folder(folder);
    // QDir::mkpath also returns true when the folder already exists, so an existing folder is no
    // failure here.
    if (!QDir().mkpath(folder))
        return Outcome<>::failed("Cannot create the folder " + QDir::toNativeSeparators(folder));
    return Done{};
}

Outcome<> restrict_to_owner(const QString& path)
{
    const Backend& backend = native_backend();
    if (backend.restrict_path_to_owner)
        return backend.restrict_path_to_owner(path);
    return Done{};
}

Outcome<> restrict_folder_to_owner(const QString& folder)
{
    const Backend& backend = native_backend();
    if (backend.restrict_folder_to_owner)
        return backend.restrict_folder_to_owner(folder);
    return Done{};
}

Outcome<> restrict_to_owner(QFileDevice& file)
{
    const Backend& backend = native_backend();
    if (backend.restrict_file_to_owner)
        return backend.restrict_file_to_owner(file);
    return Done{};
}

}  // namespace platform
