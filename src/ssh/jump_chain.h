#pragma once

#include "profiles/jump_hosts.h"
#include "platform/tcp_socket.h"

#include <QString>

#include <memory>
#include <vector>

class ConnectionPump;
class LoginAsker;
class SshClient;
struct SshSessionCore;

// The jump hosts on the way to a server, connected one through the other on the connection
// thread: the first over TCP, each next over a direct-tcpip channel of the one before, bridged
// to a socket pair whose other end the next session runs on. The pump serves the bridges
// whenever a session of the chain, or the one behind it, waits. Made, used and ended on the
// connection thread; its sessions end, the last first, when it goes.
class JumpChain {
public:
    explicit JumpChain(ConnectionPump& pump);
    ~JumpChain();
    JumpChain(const JumpChain&) = delete;
    JumpChain& operator=(const JumpChain&) = delete;

    // Connects and logs in to each hop in turn, each checking its own host key and logging in
    // by its own method. A failure names the hop: "Jump host bastion (10.0.0.5:22): …".
    void connect(const std::vector<JumpHop>& hops, LoginAsker& asker, const QString& known_hosts_path);
    // A socket of ours whose other end reaches host and port from the last hop; fails naming it.
    platform::TcpSocket open_stream(const QString& host, int port);
    // The last hop's session, which forwards what the chain carries; null before connect.
    std::shared_ptr<SshSessionCore> last_session() const;
    void close();

private:
    platform::TcpSocket open_stream_from(std::size_t hop, const QString& host, int port);

    ConnectionPump& pump_;
    std::vector<std::unique_ptr<SshClient>> clients_;
    std::vector<QString> labels_;
};
