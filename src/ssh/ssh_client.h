#pragma once

#include "platform/tcp_socket.h"
#include "ssh/host_key_trust.h"
#include "ssh/locale_environment.h"
#include "ssh/ssh_login.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class ConnectionPump;
class SshChannel;
struct SshSessionCore;

// An SSH client that trusts only the keys of its known_hosts stores (the product's own, and the
// user's OpenSSH one, which it only reads), never reads the user's own SSH configuration, and
// searches the user's default key files only when the login asks for them. Connect and open the
// shell on one thread; close may come from any thread.
class SshClient {
public:
    SshClient();
    ~SshClient();
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    // Loads the trusted keys of the product's file and of the user's OpenSSH file. A missing or
    // unreadable file of ours fails, unless the OpenSSH file holds keys that may vouch instead.
    // Hosts without an entry are refused unless the login may ask, and nothing is ever added
    // but what the asker stores.
    void load_host_keys(const QString& known_hosts_path);
    // Returns once authenticated: 10 seconds each for the TCP connect (per address), the SSH
    // start and authentication (time spent on the user's answers not counted). Fails with a
    // text, also when the server's key is not the one stored for its entry name; with
    // SshLoginRefused when the server said no to the login.
    void connect(const SshLogin& login);
    // The same over a connected socket of ours whose other end reaches the server through a
    // jump host, the pump serving that bridge while this session waits.
    void connect_over(const SshLogin& login, platform::TcpSocket socket, ConnectionPump& pump);
    // From now on the session's waits turn `pump`, which serves tunnels on this session too.
    void serve_with(ConnectionPump& pump);
    // A keep-alive goes out after this long without traffic while the channel is polled or
    // read; zero, the default, sends none.
    void set_keep_alive(std::chrono::seconds interval);
    // An interactive shell on a pseudo-terminal of that type and size, with the environment
    // variables asked for before the shell starts; a variable the server refuses is left out.
    std::shared_ptr<SshChannel> open_shell(const QString& terminal_type, int columns, int rows,
                                           const ShellEnvironment& environment = {});
    // The connected session, for bridges and tunnels of the connection thread; null before.
    std::shared_ptr<SshSessionCore> session() const;
    // Ends the transport; every channel of it closes. A close during connect takes effect when
    // connect returns, which then fails.
    void close();

private:
    void connect_core(const SshLogin& login,
                      const std::function<void(const std::shared_ptr<SshSessionCore>&, const char*)>& start);
    void verify_server(SshSessionCore& core, const SshLogin& login);
    static void authenticate(SshSessionCore& core, const SshLogin& login);

    std::optional<HostKeyTrust> trust_;
    // A connect in progress owns its session alone: a close meanwhile is only noted.
    mutable std::mutex state_mutex_;
    std::shared_ptr<SshSessionCore> core_;
    bool connecting_ = false;
    bool close_requested_ = false;
    std::chrono::seconds keep_alive_interval_{0};
};
