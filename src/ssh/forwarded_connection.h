#pragma once

#include "ssh/channel_relay.h"
#include "ssh/socks5_handshake.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// How many connections a tunnel has forwarded and how many are open; shared by the tunnel's
// listener and its connections on the connection thread.
struct TunnelCounts {
    int forwarded = 0;
    int open = 0;
    bool changed = false;
};

// One connection through a tunnel, as a servant of the connection thread's pump: a client of a
// local tunnel, whose channel to the target is opened first; a client of a dynamic tunnel, which
// names its target in a SOCKS5 handshake first; or a channel the server opened for a remote
// tunnel, for which a connection to the local target is made first. Then both are relayed.
class ForwardedConnection : public ConnectionPump::Servant {
public:
    // `target_host` empty means the client names it (SOCKS5).
    static std::unique_ptr<ForwardedConnection> from_client(std::shared_ptr<SshSessionCore> core,
                                                           platform::TcpSocket socket,
                                                           const std::string& peer_address,
                                                           int peer_port, const QString& target_host,
                                                           int target_port,
                                                           std::shared_ptr<TunnelCounts> counts);
    static std::unique_ptr<ForwardedConnection> from_server(std::shared_ptr<SshSessionCore> core,
                                                           ssh_channel_struct* channel,
                                                           const QString& target_host, int target_port,
                                                           std::shared_ptr<TunnelCounts> counts);
    ~ForwardedConnection() override;

    bool serve() override;
    void watch(std::vector<platform::StreamSockets::Watch>& watches) const override;
    bool alive() const override { return phase_ != Phase::ended; }

private:
    enum class Phase { handshake, opening, connecting, relaying, ended };

    ForwardedConnection(std::shared_ptr<SshSessionCore> core, std::shared_ptr<TunnelCounts> counts);
    bool shake_hands();
    bool open_channel();
    bool finish_connect();
    void start_relay();
    void end();
    bool send_pending();

    std::shared_ptr<SshSessionCore> core_;
    std::shared_ptr<TunnelCounts> counts_;
    Phase phase_ = Phase::opening;
    platform::TcpSocket socket_ = platform::INVALID_TCP_SOCKET;
    ssh_channel_struct* channel_ = nullptr;
    QString target_host_;
    int target_port_ = 0;
    std::string peer_address_;
    int peer_port_ = 0;
    std::optional<Socks5Handshake> socks_;
    QByteArray received_;
    QByteArray to_client_;
    std::chrono::steady_clock::time_point deadline_;
    std::unique_ptr<ChannelRelay> relay_;
};
