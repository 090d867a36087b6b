#include "platform/platform.h"
#include "platform/windows/module_path.h"
#include "platform/windows/rdp_host_windows.h"
#include "platform/windows/windows_secret_services.h"
#include "platform/windows/tcp_socket.h"
#include "platform/windows/ping_windows.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <io.h>

namespace platform {
namespace {

QString windows_executable_dir()
{
    const QString path = QString::fromStdWString(windows::module_file_name());
    if (path.isEmpty())
        return QDir::currentPath();
    return QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath();
}

TcpSocket windows_tcp_connect(const QString& host, int port, int timeout_ms, QString& error)
{
    std::wstring reason;
    const std::intptr_t socket =
        windows::tcp_connect(host.toStdWString(), port, timeout_ms, reason);
    if (socket == -1) {
        error = QString::fromStdWString(reason);
        return INVALID_TCP_SOCKET;
    }
    return socket;
}

QStringList windows_resolve_host(const QString& host)
{
    QStringList addresses;
    for (const std::wstring& address : windows::resolve_host(host.toStdWString()))
        addresses << QString::fromStdWString(address);
    return addresses;
}

}  // namespace

const Backend& native_backend()
{
    static const Backend backend = [] {
        Backend b;
        b.supported = true;
        b.executable_dir = windows_executable_dir;
        b.runtime_dir = [] { return QStandardPaths::writableLocation(QStandardPaths::TempLocation); };
        b.make_rdp_host = make_windows_rdp_host;
        b.make_credential_manager = windows::make_credential_manager;
        b.make_data_protection = windows::make_data_protection;
        b.tcp_connect = windows_tcp_connect;
        b.close_tcp_socket = windows::close_tcp_socket;
        b.resolve_host = windows_resolve_host;
        b.make_ping = windows::make_ping;
        b.flush_to_disk = [](int file_descriptor) { return ::_commit(file_descriptor) == 0; };
        return b;
    }();
    return backend;
}

}  // namespace platform
