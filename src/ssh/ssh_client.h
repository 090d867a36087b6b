#pragma once

#include "common/failure.h"
#include "ssh/known_hosts.h"
#include "ssh/locale_environment.h"
#include "ssh/ssh_private_key.h"

#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

class SshChannel;
struct SshSessionCore;

struct SshPassword {
    QString password;
};

struct SshKeyFile {
    QString path;
    // Absent for a key file without a passphrase.
    std::optional<QString> passphrase;
};

// The server answered the offered means of logging in with a no, as against a failure on the way
// (a time-out, a closed connection, a key that cannot be read).
class SshLoginRefused : public Failure {
public:
    using Failure::Failure;
};

// Who to log in as and how. The agent's keys are tried first when it is allowed; then the one
// means given.
struct SshLogin {
    QString host;
    int port = 22;
    QString username;
    bool allow_agent = false;
    std::variant<SshPassword, SshKeyFile, SshPrivateKey> means;
};

// An SSH client that trusts only the keys of its known_hosts store, never reads the user's own
// SSH configuration, and never searches the user's default key files. Connect and open the
// shell on one thread; close may come from any thread.
class SshClient {
public:
    SshClient();
    ~SshClient();
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    // Loads the trusted keys; a missing or unreadable file fails. Hosts without an entry are
    // refused, and nothing is ever added.
    void load_host_keys(const QString& known_hosts_path);
    // Returns once authenticated: 10 seconds each for the TCP connect (per address), the SSH
    // start and authentication. Fails with a text, also when the server's key is not the one
    // stored for its entry name; with SshLoginRefused when the server said no to the login.
    void connect(const SshLogin& login);
    // A keep-alive goes out after this long without traffic while the channel is polled or
    // read; zero, the default, sends none.
    void set_keep_alive(std::chrono::seconds interval);
    // An interactive shell on a pseudo-terminal of that type and size, with the environment
    // variables asked for before the shell starts; a variable the server refuses is left out.
    std::shared_ptr<SshChannel> open_shell(const QString& terminal_type, int columns, int rows,
                                           const ShellEnvironment& environment = {});
    // Ends the transport; every channel of it closes. A close during connect takes effect when
    // connect returns, which then fails.
    void close();

private:
    static void verify_server(SshSessionCore& core, const QString& entry_name,
                              const std::map<QString, HostKey>& trusted);
    static void authenticate(SshSessionCore& core, const SshLogin& login);

    std::optional<KnownHosts> known_hosts_;
    // A connect in progress owns its session alone: a close meanwhile is only noted.
    std::mutex state_mutex_;
    std::shared_ptr<SshSessionCore> core_;
    bool connecting_ = false;
    bool close_requested_ = false;
    std::chrono::seconds keep_alive_interval_{0};
};
