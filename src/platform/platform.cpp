#include "platform/platform.h"

#include <QDir>

namespace platform {

bool supported_platform() { return native_backend().supported; }

QString executable_dir()
{
    const Backend& backend = native_backend();
    if (backend.executable_dir)
        return backend.executable_dir();
    return QDir::currentPath();
}

void install_font_substitutes()
{
    const Backend& backend = native_backend();
    if (backend.install_font_substitutes)
        backend.install_font_substitutes();
}

}  // namespace platform
