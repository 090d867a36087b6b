/*
 * Makes and holds one SSH connection: it checks the server's host key against the trust stores,
 * starts the session directly or over a bridged socket, logs in, then switches the session to
 * non-blocking. connect and connect_over both go through connect_core, which marks the client as
 * connecting under state_mutex_, runs the start callback, verify_server and log_in, and only then
 * publishes the session as core_. Later calls such as open_shell, serve_with, set_keep_alive and
 * close take that published core and work under the core's own mutex. A close during a connect is
 * only noted, and connect_core then fails instead of publishing.
 */
#include "ssh/ssh_client.h"

#include "common/failure.h"
#include "platform/stream_sockets.h"
#include "ssh/connection_pump.h"
#include "ssh/host_key_algorithms.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_login.h"
#include "ssh/ssh_session_core.h"

namespace {

// The connect limit is in milliseconds and the start limit in seconds, as the two arguments of
// start take them.
const int CONNECT_TIMEOUT_MS = 10000;
const int START_TIMEOUT_S = 10;
// One deadline covers every step of open_shell together, environment requests included, not each
// step separately.
const std::chrono::seconds SHELL_TIMEOUT(10);

QString server_name(const SshLogin& login) { return QString("%1 port %2").arg(login.host).arg(login.port); }

// The caller holds the session's mutex in `lock`; each variable's result is ignored, so a refused
// variable is simply left out and the shell still starts.
void request_environment(SshSessionCore& core, std::unique_lock<std::mutex>& lock,
                         ssh_channel channel, const ShellEnvironment& environment,
                         SshSessionCore::Clock::time_point deadline)
{
    // A server that accepts none of them (sshd without AcceptEnv) answers each with a failure,
    // which leaves the channel as it was.
    for (const auto& [name, value] : environment)
        core.repeat_step(
            lock,
            [&] { return ssh_channel_request_env(channel, name.constData(), value.constData()); },
            deadline, "environment");
}

}  // namespace

SshClient::SshClient() = default;

SshClient::~SshClient() { close(); }

// Our own file may fail to load only when the OpenSSH file holds keys; `own` then stays empty and
// those keys alone vouch for hosts.
void SshClient::load_host_keys(const QString& known_hosts_path)
{
    OpensshKnownHosts openssh = OpensshKnownHosts::load(openssh_known_hosts_path());
    KnownHosts own;
    try {
        own = KnownHosts::load(known_hosts_path);
    } catch (const Failure&) {
        if (openssh.empty())
            throw;
    }
    trust_.emplace(std::move(own), std::move(openssh));
}

// The interval is kept for later connects and copied into a live session; the client's lock is
// released before the session's is taken, so the two are never held together.
void SshClient::set_keep_alive(std::chrono::seconds interval)
{
    std::shared_ptr<SshSessionCore> core;
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        keep_alive_interval_ = interval;
        core = core_;
    }
    if (!core)
        return;
    const std::lock_guard<std::mutex> lock(core->mutex);
    core->keep_alive_interval = interval;
}

void SshClient::connect(const SshLogin& login)
{
    // `login` is captured by reference; this is fine because connect_core calls start before
    // connect returns.
    connect_core(login, [&login](const std::shared_ptr<SshSessionCore>& core, const char* algorithms) {
        core->start(login.host, login.port, CONNECT_TIMEOUT_MS, START_TIMEOUT_S, algorithms,
                    login.username);
    });
}

void SshClient::connect_over(const SshLogin& login, platform::TcpSocket socket, ConnectionPump& pump)
{
    connect_core(login, [&](const std::shared_ptr<SshSessionCore>& core, const char* algorithms) {
        // The pump is set before start_over, so the waits of the SSH start and of the login
        // already turn it and keep the bridge to the server moving.
        core->pump = [&pump](std::chrono::milliseconds pause) { pump.turn(pause); };
        pump.watch_session(core);
        core->start_over(socket, START_TIMEOUT_S, algorithms, login.username, server_name(login));
    });
}

void SshClient::connect_core(
    const SshLogin& login,
    const std::function<void(const std::shared_ptr<SshSessionCore>&, const char*)>& start)
{
    if (!trust_)
        throw Failure("No known hosts file was loaded");
    // Example: two trusted keys typed ssh-ed25519 and ssh-rsa ask the server for those two
    // algorithms only; with no trusted key and a trust question, every algorithm is offered.
    const QString entry_name = known_hosts_entry_name(login.host, login.port);
    const std::map<QString, HostKey> trusted = trust_->trusted_keys(login.host, login.port);
    const bool may_ask = bool(login.questions.trust);
    if (trusted.empty() && !may_ask)
        throw Failure(QString("The host key of %1 has not been trusted: the known hosts file "
                              "has no entry for it")
                          .arg(entry_name));
    std::vector<QString> types;
    for (const auto& [type, key] : trusted)
        types.push_back(type);
    // A server is asked for a key it is known by, so that it is recognised; one known by none
    // of our types is offered every type, and its key is then asked about.
    QByteArray algorithms = host_key_algorithms_for(types);
    if (algorithms.isEmpty() && may_ask)
        algorithms = all_host_key_algorithms();
    if (algorithms.isEmpty())
        throw Failure(QString("The known hosts file holds no key of a supported type for %1")
                          .arg(entry_name));
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        // A second connect is refused while one runs or a session exists; close_requested_ is
        // reset so that an earlier close does not cancel this attempt.
        if (core_ || connecting_)
            throw Failure("The SSH client is already connected");
        connecting_ = true;
        close_requested_ = false;
    }
    auto core = std::make_shared<SshSessionCore>();
    // This part runs without state_mutex_, so a close meanwhile finds no core_ and only sets
    // close_requested_.
    try {
        start(core, algorithms.constData());
        verify_server(*core, login);
        log_in(*core, login);
        // From here on the session never blocks; channels and pumps rely on that.
        ssh_set_blocking(core->session, 0);
    } catch (...) {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        connecting_ = false;
        throw;
    }
    const std::lock_guard<std::mutex> lock(state_mutex_);
    connecting_ = false;
    // The finished session is dropped unpublished, and the caller sees the connect fail.
    if (close_requested_)
        throw Failure("The SSH connection was closed while it was being made");
    // The core is not yet shared with any other thread, so it is written without its mutex.
    core->keep_alive_interval = keep_alive_interval_;
    core_ = core;
}

void SshClient::verify_server(SshSessionCore& core, const SshLogin& login)
{
    const QString entry_name = known_hosts_entry_name(login.host, login.port);
    const HostKey presented = core.server_host_key();
    const HostKeyTrust::Verdict verdict = trust_->judge(login.host, login.port, presented);
    if (verdict == HostKeyTrust::Verdict::trusted)
        return;
    // The refused callback hears every verdict except trusted and unknown; unknown and any other
    // verdict go on to the trust question below.
    if (verdict != HostKeyTrust::Verdict::unknown && login.questions.refused)
        login.questions.refused(entry_name, presented, verdict);
    switch (verdict) {
    case HostKeyTrust::Verdict::changed:
        throw Failure(QString("The %1 host key of %2 has changed; the connection is refused")
                          .arg(presented.type_name(), entry_name));
    case HostKeyTrust::Verdict::revoked:
        throw Failure(QString("The %1 host key of %2 is revoked in %3; the connection is refused")
                          .arg(presented.type_name(), entry_name, openssh_known_hosts_path()));
    default:
        break;
    }
    if (!login.questions.trust)
        throw Failure(QString("The %1 host key of %2 has not been trusted")
                          .arg(presented.type_name(), entry_name));
    if (!login.questions.trust(entry_name, presented))
        throw Failure(QString("The %1 host key of %2 was not trusted")
                          .arg(presented.type_name(), entry_name));
    // Only a key the user accepted is added, and only to our own store, under the host's entry
    // name.
    trust_->own().add(entry_name, presented);
}

void SshClient::serve_with(ConnectionPump& pump)
{
    const std::shared_ptr<SshSessionCore> core = session();
    if (!core)
        throw Failure("The SSH client is not connected");
    {
        const std::lock_guard<std::mutex> lock(core->mutex);
        // A pump set by connect_over is kept; only a session started directly gets this one.
        if (!core->pump)
            core->pump = [&pump](std::chrono::milliseconds pause) { pump.turn(pause); };
        // A blocking send to the server would stall the pump, and with it the bridge or tunnel
        // that would drain the server's side: libssh then keeps what does not fit for later.
        if (!platform::stream_sockets().make_non_blocking(core->socket))
            throw Failure("Cannot serve the SSH connection without blocking");
    }
    pump.watch_session(core);
}

std::shared_ptr<SshSessionCore> SshClient::session() const
{
    const std::lock_guard<std::mutex> lock(state_mutex_);
    return core_;
}

std::shared_ptr<SshChannel> SshClient::open_shell(const QString& terminal_type, int columns,
                                                  int rows, const ShellEnvironment& environment)
{
    const std::shared_ptr<SshSessionCore> core = session();
    if (!core)
        throw Failure("The SSH client is not connected");
    std::unique_lock<std::mutex> lock(core->mutex);
    if (core->ended())
        throw Failure("The SSH connection is closed");
    ssh_channel channel = ssh_channel_new(core->session);
    if (!channel)
        throw Failure("Cannot create an SSH channel: " + core->error_text());
    // The events are installed right after the channel is made, before it opens, so an exit status
    // arriving at any time later is recorded.
    auto events = std::make_unique<SshChannelEvents>(channel);
    const QByteArray type = terminal_type.toUtf8();
    const auto deadline = SshSessionCore::Clock::now() + SHELL_TIMEOUT;
    const std::pair<QString, std::function<int()>> steps[] = {
        {"session channel", [&] { return ssh_channel_open_session(channel); }},
        {"pseudo-terminal",
         [&] { return ssh_channel_request_pty_size(channel, type.constData(), columns, rows); }},
        {"shell", [&] { return ssh_channel_request_shell(channel); }},
    };
    try {
        for (const auto& [what, step] : steps) {
            // Environment variables are requested after the pseudo-terminal and just before the
            // shell, since the server applies them only to the program it starts.
            if (what == "shell")
                request_environment(*core, lock, channel, environment, deadline);
            if (core->repeat_step(lock, step, deadline, what) != SSH_OK)
                throw Failure(
                    QString("The server refused the %1: %2").arg(what, core->error_text()));
        }
    } catch (...) {
        // An ended session has freed its channels already.
        if (!core->ended())
            ssh_channel_free(channel);
        throw;
    }
    core->note_traffic();
    return std::make_shared<SshChannel>(core, channel, std::move(events));
}

void SshClient::close()
{
    std::shared_ptr<SshSessionCore> core;
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        // During a connect core_ is still null, so the request is only noted for connect_core to
        // act on.
        if (connecting_)
            close_requested_ = true;
        core = core_;
    }
    if (!core)
        return;
    const std::lock_guard<std::mutex> lock(core->mutex);
    // Ending the core makes every channel of it report gone, so their reads and waits return.
    core->end();
    // The pump belongs to the connection thread and may go before the session's last holder.
    core->pump = nullptr;
}
