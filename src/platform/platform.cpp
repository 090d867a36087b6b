/*
 * Routes each platform call to the function the native backend filled in. Where the backend left
 * one empty, it supplies a fallback instead: default texts, the working or temporary folder, an
 * empty result, false, nothing done, or a failure with a reason. native_backend() is looked up
 * afresh on every call, so no state is kept here.
 */
#include "platform/platform.h"

#include "platform/ssh_agent_link.h"

#include <QDir>

namespace platform {

Texts texts()
{
    const Backend& backend = native_backend();
    if (backend.texts)
        return backend.texts();
    // These texts are used only when the backend supplies none of its own.
    return Texts{"Save encrypted for this user", "Multi-session remote server console.",
                 "Local drives can be made available on the remote server.",
                 "The credential could not be saved: ", "tolvane-kestrune-backup.qorn"};
}

bool supported_platform() { return native_backend().supported; }

QString executable_dir()
{
    const Backend& backend = native_backend();
    if (backend.executable_dir)
        return backend.executable_dir();
    // The working directory need not be the program's folder, for instance when the program was
    // started from another folder.
    return QDir::currentPath();
}

void prepare_secret_stores()
{
    const Backend& backend = native_backend();
    if (backend.prepare_secret_stores)
        backend.prepare_secret_stores();
}

QString unreachable_secret_store()
{
    const Backend& backend = native_backend();
    return backend.unreachable_secret_store ? backend.unreachable_secret_store() : QString();
}

QString runtime_dir()
{
    const Backend& backend = native_backend();
    if (backend.runtime_dir)
        return backend.runtime_dir();
    return QDir::tempPath();
}

void remove_leftover_temporaries()
{
    const Backend& backend = native_backend();
    if (backend.remove_leftover_temporaries)
        backend.remove_leftover_temporaries();
}

void install_font_substitutes()
{
    const Backend& backend = native_backend();
    if (backend.install_font_substitutes)
        backend.install_font_substitutes();
}

void yield_to_other_threads()
{
    const Backend& backend = native_backend();
    if (backend.yield_to_other_threads)
        backend.yield_to_other_threads();
}

TcpSocket tcp_connect(const QString& host, int port, int timeout_ms, QString& error)
{
    const Backend& backend = native_backend();
    if (!backend.tcp_connect) {
        error = "Network connections are not available on this system";
        // The failure shows both as the invalid socket and in error; error is set here only on
        // this path, and otherwise the backend fills it.
        return INVALID_TCP_SOCKET;
    }
    return backend.tcp_connect(host, port, timeout_ms, error);
}

void close_tcp_socket(TcpSocket socket)
{
    const Backend& backend = native_backend();
    // INVALID_TCP_SOCKET is skipped, so the result of a failed tcp_connect can be passed here
    // without a check.
    if (socket != INVALID_TCP_SOCKET && backend.close_tcp_socket)
        backend.close_tcp_socket(socket);
}

std::unique_ptr<SshAgentLink> link_ssh_agent(int timeout_ms)
{
    const Backend& backend = native_backend();
    if (!backend.link_ssh_agent)
        return nullptr;
    return backend.link_ssh_agent(timeout_ms);
}

QStringList resolve_host(const QString& host)
{
    const Backend& backend = native_backend();
    return backend.resolve_host ? backend.resolve_host(host) : QStringList();
}

bool flush_to_disk(int file_descriptor)
{
    const Backend& backend = native_backend();
    // Without a backend flush this gives the same false as a failed flush, and the descriptor is
    // not touched.
    return backend.flush_to_disk && backend.flush_to_disk(file_descriptor);
}

bool terminal_keys_to_shell_by_default() { return native_backend().terminal_keys_to_shell; }

}  // namespace platform
