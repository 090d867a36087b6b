#include "ssh/ssh_session_core.h"

#include "common/failure.h"
#include "ssh/ssh_agent_login.h"

#include <memory>

namespace {

// How long a step that must be repeated waits before its next try. Short, because the session
// only makes progress while a step runs.
const std::chrono::milliseconds STEP_PAUSE(5);

void set_option(ssh_session session, ssh_options_e option, const void* value, const char* what)
{
    if (ssh_options_set(session, option, value) != SSH_OK)
        throw Failure(QString("Cannot set the SSH %1: %2").arg(what, ssh_get_error(session)));
}

}  // namespace

SshSessionCore::~SshSessionCore() { end(); }

void SshSessionCore::start(const QString& host, int port, int connect_timeout_ms,
                           int start_timeout_s, const char* host_key_algorithms,
                           const QString& username)
{
    QString reason;
    socket = platform::tcp_connect(host, port, connect_timeout_ms, reason);
    if (socket == platform::INVALID_TCP_SOCKET)
        throw Failure(reason);
    start_transport(host, port, start_timeout_s, host_key_algorithms, username);
}

void SshSessionCore::start_transport(const QString& host, int port, int start_timeout_s,
                                     const char* host_key_algorithms, const QString& username)
{
    session = ssh_new();
    if (!session)
        throw Failure("Cannot create an SSH session");
    // The host name is deliberately not given to libssh: it would read the user's own
    // known_hosts files with it, and the socket is already connected.
    const int quiet = SSH_LOG_NOLOG;
    const bool process_config = false;
    const socket_t fd = socket_t(socket);
    const long timeout = start_timeout_s;
    set_option(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet, "log level");
    set_option(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config, "configuration");
    set_option(session, SSH_OPTIONS_SSH_DIR, key_free_ssh_folder().constData(), "key folder");
    set_option(session, SSH_OPTIONS_FD, &fd, "socket");
    set_option(session, SSH_OPTIONS_TIMEOUT, &timeout, "time-out");
    set_option(session, SSH_OPTIONS_HOSTKEYS, host_key_algorithms, "host key algorithms");
    if (!username.isEmpty())
        set_option(session, SSH_OPTIONS_USER, username.toUtf8().constData(), "user name");
    if (ssh_connect(session) != SSH_OK) {
        const QString error = error_text();
        if (error.startsWith("Timeout connecting"))
            throw Failure(QString("%1 port %2 did not complete the SSH start within %3 seconds")
                              .arg(host).arg(port).arg(start_timeout_s));
        throw Failure(QString("SSH start with %1 port %2 failed: %3").arg(host).arg(port).arg(error));
    }
    note_traffic();
}

HostKey SshSessionCore::server_host_key() const
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        throw Failure("The server presented no host key: " + error_text());
    const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> owned(key, ssh_key_free);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK)
        throw Failure("The server's host key cannot be read");
    const QByteArray blob = QByteArray::fromBase64(base64);
    ssh_string_free_char(base64);
    return HostKey(QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key))), blob);
}

QString SshSessionCore::error_text() const
{
    const QString text = QString::fromUtf8(ssh_get_error(session));
    return text.isEmpty() ? QString("unknown SSH failure") : text;
}

void SshSessionCore::end()
{
    if (session) {
        // This frees the session's channels, which learn of it through ended(), and leaves
        // the socket it was handed open: that one is ours to close.
        ssh_disconnect(session);
        ssh_free(session);
        session = nullptr;
    }
    if (socket != platform::INVALID_TCP_SOCKET) {
        platform::close_tcp_socket(socket);
        socket = platform::INVALID_TCP_SOCKET;
    }
    woken.notify_all();
}

void SshSessionCore::keep_alive_if_idle()
{
    if (!session || keep_alive_interval.count() <= 0)
        return;
    if (Clock::now() - last_traffic < keep_alive_interval)
        return;
    // An ignore message needs no answer, so sending it never waits for the server.
    ssh_send_ignore(session, "");
    note_traffic();
}

int SshSessionCore::repeat_step(std::unique_lock<std::mutex>& lock,
                                const std::function<int()>& step, Clock::time_point deadline,
                                const QString& what)
{
    for (;;) {
        if (ended())
            throw Failure(QString("The connection was closed before the %1").arg(what));
        const int result = step();
        if (result != SSH_AGAIN)
            return result;
        if (Clock::now() >= deadline)
            throw Failure(QString("Timed out waiting for the %1").arg(what));
        woken.wait_for(lock, STEP_PAUSE);
    }
}
