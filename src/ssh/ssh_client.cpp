#include "ssh/ssh_client.h"

#include "common/failure.h"
#include "ssh/host_key_algorithms.h"
#include "ssh/ssh_agent_login.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_session_core.h"

#include <openssl/crypto.h>

namespace {

const int CONNECT_TIMEOUT_MS = 10000;
const int START_TIMEOUT_S = 10;
const std::chrono::seconds AUTHENTICATION_TIMEOUT(10);
const std::chrono::seconds SHELL_TIMEOUT(10);

// A copy of a secret as UTF-8 that is wiped when it goes.
class Utf8Secret {
public:
    explicit Utf8Secret(const QString& text) : bytes_(text.toUtf8()) {}
    ~Utf8Secret() { OPENSSL_cleanse(bytes_.data(), std::size_t(bytes_.size())); }
    Utf8Secret(const Utf8Secret&) = delete;
    Utf8Secret& operator=(const Utf8Secret&) = delete;
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// Lets libssh wait at most until `deadline` in its next blocking call; gives the time left.
std::chrono::microseconds limit_wait(ssh_session session, SshSessionCore::Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - SshSessionCore::Clock::now());
    if (left.count() < 1000)
        throw Failure("Authentication timed out");
    const long seconds = 0;
    const long microseconds = long(left.count());
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &microseconds);
    return left;
}

// True when authenticated, false when the server said no; fails on anything else.
bool accepted(int result, ssh_session session, const QString& means)
{
    switch (result) {
    case SSH_AUTH_SUCCESS: return true;
    case SSH_AUTH_DENIED: return false;
    case SSH_AUTH_PARTIAL:
        throw Failure(QString("The server asks for more than %1 to log in").arg(means));
    case SSH_AUTH_AGAIN: throw Failure("Authentication timed out");
    default: throw Failure(QString("Authentication failed: %1").arg(ssh_get_error(session)));
    }
}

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

void SshClient::load_host_keys(const QString& known_hosts_path)
{
    known_hosts_ = KnownHosts::load(known_hosts_path);
}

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
    if (!known_hosts_)
        throw Failure("No known hosts file was loaded");
    const QString entry_name = known_hosts_entry_name(login.host, login.port);
    const std::map<QString, HostKey> trusted = known_hosts_->lookup(entry_name);
    if (trusted.empty())
        throw Failure(QString("The host key of %1 has not been trusted: the known hosts file "
                              "has no entry for it")
                          .arg(entry_name));
    std::vector<QString> types;
    for (const auto& [type, key] : trusted)
        types.push_back(type);
    const QByteArray algorithms = host_key_algorithms_for(types);
    if (algorithms.isEmpty())
        throw Failure(QString("The known hosts file holds no key of a supported type for %1")
                          .arg(entry_name));
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        if (core_ || connecting_)
            throw Failure("The SSH client is already connected");
        connecting_ = true;
        close_requested_ = false;
    }
    auto core = std::make_shared<SshSessionCore>();
    try {
        core->start(login.host, login.port, CONNECT_TIMEOUT_MS, START_TIMEOUT_S,
                    algorithms.constData(), login.username);
        verify_server(*core, entry_name, trusted);
        authenticate(*core, login);
        ssh_set_blocking(core->session, 0);
    } catch (...) {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        connecting_ = false;
        throw;
    }
    const std::lock_guard<std::mutex> lock(state_mutex_);
    connecting_ = false;
    if (close_requested_)
        throw Failure("The SSH connection was closed while it was being made");
    core->keep_alive_interval = keep_alive_interval_;
    core_ = core;
}

void SshClient::verify_server(SshSessionCore& core, const QString& entry_name,
                              const std::map<QString, HostKey>& trusted)
{
    const HostKey presented = core.server_host_key();
    const auto stored = trusted.find(presented.type_name());
    if (stored == trusted.end())
        throw Failure(QString("The %1 host key of %2 has not been trusted")
                          .arg(presented.type_name(), entry_name));
    if (stored->second != presented)
        throw Failure(QString("The %1 host key of %2 has changed; the connection is refused")
                          .arg(presented.type_name(), entry_name));
}

void SshClient::authenticate(SshSessionCore& core, const SshLogin& login)
{
    ssh_session session = core.session;
    const auto deadline = SshSessionCore::Clock::now() + AUTHENTICATION_TIMEOUT;
    if (login.allow_agent) {
        const auto left = limit_wait(session, deadline);
        const int result = authenticate_with_agent(
            session, int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
        // An agent that is not running or fails counts as one that had no key for us.
        if (result == SSH_AUTH_SUCCESS)
            return;
        if (result == SSH_AUTH_PARTIAL || result == SSH_AUTH_AGAIN)
            accepted(result, session, "the agent's keys");
    }
    limit_wait(session, deadline);
    QString means;
    int result = SSH_AUTH_ERROR;
    if (const auto* password = std::get_if<SshPassword>(&login.means)) {
        means = "the password";
        const Utf8Secret secret(password->password);
        result = ssh_userauth_password(session, nullptr, secret.bytes().constData());
    } else if (const auto* file = std::get_if<SshKeyFile>(&login.means)) {
        means = "the key";
        std::optional<Utf8Secret> passphrase;
        if (file->passphrase)
            passphrase.emplace(*file->passphrase);
        const SshPrivateKey key =
            SshPrivateKey::from_file(file->path, passphrase ? &passphrase->bytes() : nullptr);
        limit_wait(session, deadline);
        result = ssh_userauth_publickey(session, nullptr, key.handle());
    } else {
        means = "the key";
        result = ssh_userauth_publickey(session, nullptr,
                                        std::get<SshPrivateKey>(login.means).handle());
    }
    if (!accepted(result, session, means))
        throw SshLoginRefused(QString("Authentication failed: the server refused %1%2")
                          .arg(login.allow_agent ? "the agent's keys and " : "", means));
}

std::shared_ptr<SshChannel> SshClient::open_shell(const QString& terminal_type, int columns,
                                                  int rows, const ShellEnvironment& environment)
{
    std::shared_ptr<SshSessionCore> core;
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        core = core_;
    }
    if (!core)
        throw Failure("The SSH client is not connected");
    std::unique_lock<std::mutex> lock(core->mutex);
    if (core->ended())
        throw Failure("The SSH connection is closed");
    ssh_channel channel = ssh_channel_new(core->session);
    if (!channel)
        throw Failure("Cannot create an SSH channel: " + core->error_text());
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
        if (connecting_)
            close_requested_ = true;
        core = core_;
    }
    if (!core)
        return;
    const std::lock_guard<std::mutex> lock(core->mutex);
    core->end();
}
