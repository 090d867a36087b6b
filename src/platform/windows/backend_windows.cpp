#include "platform/platform.h"
#include "platform/windows/module_path.h"
#include "platform/windows/ping_windows.h"

#include <QDir>
#include <QFileInfo>

namespace platform {
namespace {

QString windows_executable_dir()
{
    const QString path = QString::fromStdWString(windows::module_file_name());
    if (path.isEmpty())
        return QDir::currentPath();
    return QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath();
}

}  // namespace

const Backend& native_backend()
{
    static const Backend backend = [] {
        Backend b;
        b.supported = true;
        b.executable_dir = windows_executable_dir;
        b.make_ping = windows::make_ping;
        return b;
    }();
    return backend;
}

}  // namespace platform
