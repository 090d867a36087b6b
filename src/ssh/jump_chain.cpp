/*
 * Connects a chain of jump hosts on the connection thread and opens streams through its last hop.
 * connect makes one SshClient per hop: the first connects over TCP and is served by the pump, and
 * each next one connects over a stream opened from the hop before it. open_stream_from opens a
 * direct-tcpip channel under the session's mutex, bridges it to a socket pair, and gives the relay
 * to the pump. close clears the pump, then closes the clients from the last to the first.
 */
#include "ssh/jump_chain.h"

#include "common/failure.h"
#include "ssh/channel_relay.h"
#include "ssh/connection_pump.h"
#include "ssh/login_asker.h"
#include "ssh/ssh_client.h"
#include "ssh/ssh_session_core.h"

namespace {

const std::chrono::seconds OPEN_TIMEOUT(10);
const std::chrono::seconds KEEP_ALIVE(30);

}  // namespace

JumpChain::JumpChain(ConnectionPump& pump) : pump_(pump) {}

JumpChain::~JumpChain() { close(); }

void JumpChain::connect(const std::vector<JumpHop>& hops, LoginAsker& asker,
                        const QString& known_hosts_path)
{
    for (const JumpHop& hop : hops) {
        const QString label = jump_hop_label(hop);
        auto client = std::make_unique<SshClient>();
        try {
            client->load_host_keys(known_hosts_path);
            const SshLogin login = jump_host_login(hop, asker);
            // Only the first hop connects over TCP. Every later hop rides a stream from index
            // clients_.size() - 1, the hop just connected before it.
            if (clients_.empty()) {
                client->connect(login);
                client->serve_with(pump_);
                asker.set_pump(&pump_);
            } else {
                client->connect_over(login, open_stream_from(clients_.size() - 1, hop.profile.host,
                                                             hop.profile.port),
                                     pump_);
            }
        } catch (const Failure& failure) {
            // The hop's label is prefixed so that the user sees which hop failed.
            throw Failure(label + ": " + failure.text());
        }
        // Keep-alive is set only after the hop connected, and the client joins clients_ only then,
        // so a failed hop is never kept.
        client->set_keep_alive(KEEP_ALIVE);
        clients_.push_back(std::move(client));
        labels_.push_back(label);
    }
}

platform::TcpSocket JumpChain::open_stream(const QString& host, int port)
{
    try {
        return open_stream_from(clients_.size() - 1, host, port);
    } catch (const Failure& failure) {
        throw Failure(labels_.back() + ": " + failure.text());
    }
}

platform::TcpSocket JumpChain::open_stream_from(std::size_t hop, const QString& host, int port)
{
    const std::shared_ptr<SshSessionCore> core = clients_.at(hop)->session();
    if (!core)
        throw Failure("The jump host is not connected");
    const QString what = QString("connection to %1 port %2").arg(host).arg(port);
    ssh_channel channel = nullptr;
    {
        std::unique_lock<std::mutex> lock(core->mutex);
        // An ended session is never used to create a channel.
        if (core->ended())
            throw Failure("The connection was closed");
        channel = ssh_channel_new(core->session);
        if (!channel)
            throw Failure("Cannot create an SSH channel: " + core->error_text());
        const QByteArray target = host.toUtf8();
        try {
            const int result = core->repeat_step(
                lock, [&] { return ssh_channel_open_forward(channel, target.constData(), port, "127.0.0.1", 0); },
                SshSessionCore::Clock::now() + OPEN_TIMEOUT, what);
            if (result != SSH_OK)
                throw Failure(QString("Could not open a %1: %2").arg(what, core->error_text()));
        } catch (...) {
            // The channel is freed only while its session lives, both on a failed open and on any
            // exception from repeat_step.
            if (!core->ended())
                ssh_channel_free(channel);
            throw;
        }
    }
    platform::TcpSocket ours = platform::INVALID_TCP_SOCKET;
    platform::TcpSocket bridged = platform::INVALID_TCP_SOCKET;
    std::string error;
    if (!platform::stream_sockets().make_pair(ours, bridged, error)) {
        // The channel is freed under the session's mutex, as every other use of the session here
        // is.
        const std::lock_guard<std::mutex> lock(core->mutex);
        if (!core->ended())
            ssh_channel_free(channel);
        throw Failure("Cannot make a socket pair: " + QString::fromStdString(error));
    }
    // The relay joins the pump with the bridged end and the channel; the caller gets the other
    // end.
    pump_.add(std::make_unique<ChannelRelay>(core, channel, bridged));
    return ours;
}

std::shared_ptr<SshSessionCore> JumpChain::last_session() const
{
    return clients_.empty() ? nullptr : clients_.back()->session();
}

void JumpChain::close()
{
    // The relays are dropped before the sessions they use close. The last hop closes first because
    // each hop runs over a stream of the one before it.
    pump_.clear();
    while (!clients_.empty()) {
        clients_.back()->close();
        clients_.pop_back();
    }
    labels_.clear();
}
