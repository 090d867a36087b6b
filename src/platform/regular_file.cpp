/*
 * Opens a file for reading only when it is a regular file, using the backend's one-step open where
 * there is one.
 */
#include "platform/regular_file.h"

#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>

namespace platform {

Outcome<> open_regular_file(QFile& file)
{
    const Backend& backend = native_backend();
    if (backend.open_regular_file)
        return backend.open_regular_file(file);
    // A name that does not exist also fails here, with NOT_A_REGULAR_FILE rather than the open's
    // own error.
    if (!QFileInfo(file.fileName()).isFile())
        return Outcome<>::failed(NOT_A_REGULAR_FILE);
    if (!file.open(QIODevice::ReadOnly))
        return Outcome<>::failed(file.errorString());
    return Done{};
}

}  // namespace platform
