/*
 * Takes one tunnel connection from setup to relaying, as a pump servant. from_client() starts from
 * an accepted local socket; with no target host it first reads a SOCKS5 handshake to learn the
 * target. It then opens a forwarding channel. from_server() starts from a channel the server
 * opened and connects a local socket to the target. serve() dispatches on the phase, and all setup
 * must finish by deadline_. start_relay() then hands the socket and channel to a ChannelRelay. The
 * shared counts track forwarded connections and relays that are open.
 */
#include "ssh/forwarded_connection.h"

#include "ssh/ssh_session_core.h"

namespace {

// A client that has not finished its handshake, a channel the server has not opened, or a local
// connect that has not completed by then is given up.
const std::chrono::seconds SETUP_TIMEOUT(10);
// A SOCKS5 handshake is a few dozen bytes; a client that sends more before its request is not one.
const int MAX_HANDSHAKE_BYTES = 1024;

}  // namespace

ForwardedConnection::ForwardedConnection(std::shared_ptr<SshSessionCore> core,
                                         std::shared_ptr<TunnelCounts> counts)
    : core_(std::move(core)), counts_(std::move(counts)),
      deadline_(std::chrono::steady_clock::now() + SETUP_TIMEOUT)
{
    // `forwarded` counts every connection made and is never lowered in this file. `open` counts
    // only relays, and end() lowers it.
    ++counts_->forwarded;
    counts_->changed = true;
}

std::unique_ptr<ForwardedConnection> ForwardedConnection::from_client(
    std::shared_ptr<SshSessionCore> core, platform::TcpSocket socket, const std::string& peer_address,
    int peer_port, const QString& target_host, int target_port, std::shared_ptr<TunnelCounts> counts)
{
    std::unique_ptr<ForwardedConnection> connection(new ForwardedConnection(std::move(core), std::move(counts)));
    connection->socket_ = socket;
    connection->peer_address_ = peer_address;
    connection->peer_port_ = peer_port;
    connection->target_host_ = target_host;
    connection->target_port_ = target_port;
    // An empty target host means the target comes from the SOCKS5 request.
    if (target_host.isEmpty()) {
        connection->socks_.emplace();
        connection->phase_ = Phase::handshake;
    }
    return connection;
}

std::unique_ptr<ForwardedConnection> ForwardedConnection::from_server(
    std::shared_ptr<SshSessionCore> core, ssh_channel_struct* channel, const QString& target_host,
    int target_port, std::shared_ptr<TunnelCounts> counts)
{
    std::unique_ptr<ForwardedConnection> connection(new ForwardedConnection(std::move(core), std::move(counts)));
    connection->channel_ = channel;
    std::string error;
    connection->socket_ = platform::stream_sockets().start_connect(target_host.toStdString(), target_port, error);
    // If the connect cannot start, the connection is ended from the outset. The channel is still
    // held, and end() frees it when the object is destroyed.
    connection->phase_ = connection->socket_ == platform::INVALID_TCP_SOCKET ? Phase::ended : Phase::connecting;
    return connection;
}

ForwardedConnection::~ForwardedConnection() { end(); }

void ForwardedConnection::end()
{
    // Once relaying, the relay owns the socket and channel, and its destructor closes both.
    if (relay_) {
        relay_.reset();
        --counts_->open;
        counts_->changed = true;
    } else {
        platform::stream_sockets().close(socket_);
        const std::lock_guard<std::mutex> lock(core_->mutex);
        // An ended session has already freed its channels.
        if (channel_ && !core_->ended()) {
            ssh_channel_close(channel_);
            ssh_channel_free(channel_);
        }
    }
    // end() runs again from the destructor after an explicit call. The second run finds no relay
    // and no channel.
    socket_ = platform::INVALID_TCP_SOCKET;
    channel_ = nullptr;
    phase_ = Phase::ended;
}

bool ForwardedConnection::serve()
{
    switch (phase_) {
    case Phase::handshake: return shake_hands();
    case Phase::opening: return open_channel();
    case Phase::connecting: return finish_connect();
    case Phase::relaying:
        if (!relay_->serve())
            return false;
        if (!relay_->alive())
            end();
        return true;
    case Phase::ended: return false;
    }
    return false;
}

bool ForwardedConnection::send_pending()
{
    // Sends until the queue is empty or the socket is full. It returns false only on FAILED;
    // anything unsent stays queued.
    while (!to_client_.isEmpty()) {
        const long sent = platform::stream_sockets().send(socket_, to_client_.constData(), to_client_.size());
        if (sent <= 0)
            return sent != platform::StreamSockets::FAILED;
        to_client_.remove(0, int(sent));
    }
    return true;
}

bool ForwardedConnection::shake_hands()
{
    char buffer[512];
    const long got = platform::stream_sockets().receive(socket_, buffer, sizeof buffer);
    // A negative result other than FAILED means nothing has arrived yet. The deadline is checked
    // on every serve, even when no bytes come.
    if (got == 0 || got == platform::StreamSockets::FAILED || std::chrono::steady_clock::now() > deadline_) {
        end();
        return true;
    }
    if (got > 0)
        received_.append(buffer, int(got));
    to_client_ += socks_->take(received_);
    const bool sent = send_pending();
    // The connection ends on a send failure, a failed handshake, or more than MAX_HANDSHAKE_BYTES
    // held before the request completes.
    if (!sent || socks_->state() == Socks5Handshake::State::failed || received_.size() > MAX_HANDSHAKE_BYTES) {
        end();
        return true;
    }
    if (socks_->state() == Socks5Handshake::State::ready) {
        target_host_ = socks_->host();
        target_port_ = socks_->port();
        phase_ = Phase::opening;
        return true;
    }
    // Movement is reported only when bytes arrived.
    return got > 0;
}

bool ForwardedConnection::open_channel()
{
    int result = SSH_ERROR;
    {
        const std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->ended()) {
            channel_ = nullptr;
        } else {
            // The channel is created once and reused, so each SSH_AGAIN retry calls
            // ssh_channel_open_forward again on the same channel.
            if (!channel_)
                channel_ = ssh_channel_new(core_->session);
            if (channel_) {
                const QByteArray host = target_host_.toUtf8();
                // When the peer address is unknown, a loopback originator is given.
                const std::string originator = peer_address_.empty() ? "127.0.0.1" : peer_address_;
                result = ssh_channel_open_forward(channel_, host.constData(), target_port_,
                                                  originator.c_str(), peer_port_);
            }
        }
    }
    // SSH_AGAIN before the deadline means try again on the next serve. After the deadline it is
    // treated as a failure.
    if (result == SSH_AGAIN && std::chrono::steady_clock::now() < deadline_)
        return false;
    if (result != SSH_OK) {
        // The SOCKS client is told of the failure without waiting to see whether the reply went
        // out.
        if (socks_) {
            to_client_ += Socks5Handshake::reply(Socks5Handshake::GENERAL_FAILURE);
            send_pending();
        }
        end();
        return true;
    }
    if (socks_)
        to_client_ += Socks5Handshake::reply(Socks5Handshake::SUCCEEDED);
    // The relay does not carry to_client_, so the success reply must be sent in full first. Any
    // bytes left unsent end the connection.
    if (!send_pending() || !to_client_.isEmpty()) {
        end();
        return true;
    }
    start_relay();
    return true;
}

bool ForwardedConnection::finish_connect()
{
    // A zero-timeout wait checks whether the nonblocking connect has completed. A broken socket is
    // passed on to connect_result to read its error.
    std::vector<platform::StreamSockets::Watch> watch{{socket_, false, true}};
    platform::stream_sockets().wait(watch, 0);
    if (!watch[0].writable && !watch[0].broken) {
        if (std::chrono::steady_clock::now() < deadline_)
            return false;
        end();
        return true;
    }
    std::string error;
    // A nonzero result means the connect failed, and the connection ends.
    if (platform::stream_sockets().connect_result(socket_, error) != 0) {
        end();
        return true;
    }
    start_relay();
    return true;
}

void ForwardedConnection::start_relay()
{
    relay_ = std::make_unique<ChannelRelay>(core_, channel_, socket_);
    // The fields are cleared because the relay now owns both, so end() will not close them a
    // second time.
    channel_ = nullptr;
    socket_ = platform::INVALID_TCP_SOCKET;
    phase_ = Phase::relaying;
    ++counts_->open;
    counts_->changed = true;
}

void ForwardedConnection::watch(std::vector<platform::StreamSockets::Watch>& watches) const
{
    switch (phase_) {
    case Phase::handshake:
        // During the handshake the socket is watched for reading, and for writing while replies
        // are queued.
        watches.push_back({socket_, true, !to_client_.isEmpty()});
        break;
    case Phase::connecting:
        watches.push_back({socket_, false, true});
        break;
    case Phase::relaying:
        relay_->watch(watches);
        break;
    // The opening phase watches no socket of its own. Its retries are woken by the session socket
    // that the pump watches, or by MAX_WAIT.
    default:
        break;
    }
}
