/*
 * Opens an SSH session's enabled tunnels and keeps them served as servants of the connection pump.
 * open() makes a State per enabled tunnel, binds local and dynamic listeners at once, hands the
 * remote ones to a single RemoteListeners servant that asks the server for them one by one, and
 * adds a Reporter. Every servant holds the Shared record by shared_ptr, and the set's destructor
 * only sets its closed flag, after which each servant stops working and reports itself not alive.
 * Accepted or server-opened connections become ForwardedConnection servants on the same pump.
 */
#include "ssh/tunnel_set.h"

#include "ssh/ssh_session_core.h"

// State shared by the set and all its servants: states holds one entry per enabled tunnel in the
// order open() met them, which is the index bound_port() takes; changed marks the report lines as
// stale; closed is set once by the destructor and makes every servant stop.
struct TunnelSet::Shared {
    ConnectionPump& pump;
    std::shared_ptr<SshSessionCore> core;
    Report report;
    Failed failed;
    std::vector<std::shared_ptr<State>> states;
    bool changed = false;
    bool closed = false;
    // Starts at the clock's epoch, so the first report is never held back by REPORT_INTERVAL.
    std::chrono::steady_clock::time_point last_report{};

    // Marks a tunnel as failed: its problem then wins in its state line, listening is cleared so
    // bound_port() gives 0 for it, and the report is marked stale; the Failed callback, when set,
    // gets one message per call.
    void fail(State& state, const QString& problem)
    {
        state.problem = problem;
        state.listening = false;
        changed = true;
        if (failed)
            failed(QString("Tunnel %1 not opened: %2").arg(tunnel_text(state.tunnel), problem));
    }
};

namespace {

// Connections a listener takes in one turn before the pump serves the others.
const int ACCEPTS_PER_TURN = 16;

// A local or dynamic tunnel's listener on this machine.
class Listener : public ConnectionPump::Servant {
public:
    // Takes a socket already bound by TunnelSet::open; the state is shared with the set so that
    // this listener's counts reach the report.
    Listener(std::shared_ptr<TunnelSet::Shared> shared, std::shared_ptr<TunnelSet::State> state,
             platform::TcpSocket socket)
        : shared_(std::move(shared)), state_(std::move(state)), socket_(socket)
    {
    }
    ~Listener() override { platform::stream_sockets().close(socket_); }

    // Accepts at most ACCEPTS_PER_TURN connections, stopping early when accept gives
    // INVALID_TCP_SOCKET or the set has closed, so one busy listener cannot hold the pump. Each
    // accepted socket becomes a ForwardedConnection counted in the tunnel's counts; a dynamic
    // tunnel passes an empty target host and port 0 instead of the configured ones. Returns
    // whether any connection was taken.
    bool serve() override
    {
        bool moved = false;
        for (int i = 0; i < ACCEPTS_PER_TURN && !shared_->closed; ++i) {
            std::string peer;
            int peer_port = 0;
            const platform::TcpSocket client = platform::stream_sockets().accept(socket_, peer, peer_port);
            if (client == platform::INVALID_TCP_SOCKET)
                break;
            const Tunnel& tunnel = state_->tunnel;
            const bool dynamic = tunnel.kind == Tunnel::Kind::dynamic;
            shared_->pump.add(ForwardedConnection::from_client(
                shared_->core, client, peer, peer_port, dynamic ? QString() : tunnel.target_host,
                dynamic ? 0 : tunnel.target_port, state_->counts));
            moved = true;
        }
        return moved;
    }
    void watch(std::vector<platform::StreamSockets::Watch>& watches) const override
    {
        watches.push_back({socket_, true, false});
    }
    // Turns false once the set is destroyed; the listening socket is closed only when this servant
    // itself is destroyed.
    bool alive() const override { return !shared_->closed; }

private:
    std::shared_ptr<TunnelSet::Shared> shared_;
    std::shared_ptr<TunnelSet::State> state_;
    platform::TcpSocket socket_;
};

// The remote tunnels of the session: each listen request in turn, then the channels the server
// opens for connections to any of them.
class RemoteListeners : public ConnectionPump::Servant {
public:
    RemoteListeners(std::shared_ptr<TunnelSet::Shared> shared,
                    std::vector<std::shared_ptr<TunnelSet::State>> remote)
        : shared_(std::move(shared)), remote_(std::move(remote))
    {
    }

    // Works only while the set is open and the session has not ended, with the session's mutex
    // held for every libssh call. It first advances the pending listen request, then takes every
    // channel the server has opened for a forwarded port, with a timeout of 0 so the turn never
    // waits.
    bool serve() override
    {
        if (shared_->closed)
            return false;
        const std::lock_guard<std::mutex> lock(shared_->core->mutex);
        if (shared_->core->ended())
            return false;
        bool moved = request_next();
        int port = 0;
        char* originator = nullptr;
        int originator_port = 0;
        while (ssh_channel channel = ssh_channel_open_forward_port(shared_->core->session, 0, &port,
                                                                   &originator, &originator_port)) {
            // The originator's address is freed right away; only the port is used, to find the
            // tunnel.
            ssh_string_free_char(originator);
            originator = nullptr;
            moved = true;
            const std::shared_ptr<TunnelSet::State> state = listening_on(port);
            // A channel for a port that no listening remote tunnel has bound is closed and freed
            // rather than left open.
            if (!state) {
                ssh_channel_close(channel);
                ssh_channel_free(channel);
                continue;
            }
            // The server's channel is joined to the matched tunnel's target host and port and
            // counted in that tunnel's counts.
            shared_->pump.add(ForwardedConnection::from_server(shared_->core, channel,
                                                               state->tunnel.target_host,
                                                               state->tunnel.target_port, state->counts));
        }
        return moved;
    }
    void watch(std::vector<platform::StreamSockets::Watch>&) const override {}
    bool alive() const override { return !shared_->closed; }

private:
    // With the session's lock held.
    bool request_next()
    {
        // Each remote tunnel is asked for once, in order; once next_ passes the last one this does
        // nothing and reports no movement.
        if (next_ >= remote_.size())
            return false;
        TunnelSet::State& state = *remote_[next_];
        // A listen address of "*" is sent as a null address, as is an empty one; any other goes as
        // UTF-8.
        const QByteArray address = tunnel_listen_address(state.tunnel) == "*"
                                       ? QByteArray()
                                       : tunnel_listen_address(state.tunnel).toUtf8();
        int bound = 0;
        const int result = ssh_channel_listen_forward(shared_->core->session,
                                                      address.isEmpty() ? nullptr : address.constData(),
                                                      state.tunnel.listen_port, &bound);
        // SSH_AGAIN means the server has not answered yet: next_ stays put, so the same call is
        // made again on a later turn and no other request goes out meanwhile.
        if (result == SSH_AGAIN)
            return false;
        if (result == SSH_OK) {
            state.listening = true;
            // The server may report the port it picked, as when 0 was asked for; when it reports 0
            // the requested port is kept. Example: asking for 0 and getting 40123 stores 40123.
            state.bound_port = bound ? bound : state.tunnel.listen_port;
            shared_->changed = true;
        } else {
            // A refusal fails only this tunnel; next_ still advances below so the next request
            // goes out.
            shared_->fail(state, "the server refused to listen on that port: " + shared_->core->error_text());
        }
        ++next_;
        return true;
    }

    // Matches an incoming channel's port against each remote tunnel's bound port; the first match
    // wins, and a tunnel not listening, whether pending or failed, is never matched.
    std::shared_ptr<TunnelSet::State> listening_on(int port) const
    {
        for (const std::shared_ptr<TunnelSet::State>& state : remote_) {
            if (state->listening && state->bound_port == port)
                return state;
        }
        return nullptr;
    }

    std::shared_ptr<TunnelSet::Shared> shared_;
    std::vector<std::shared_ptr<TunnelSet::State>> remote_;
    std::size_t next_ = 0;
};

// Tells the tab how the tunnels stand, when something changed and not more often than the
// report interval.
class Reporter : public ConnectionPump::Servant {
public:
    explicit Reporter(std::shared_ptr<TunnelSet::Shared> shared) : shared_(std::move(shared)) {}

    // Reports when the set or any tunnel's counts changed, but at most once per REPORT_INTERVAL: a
    // change 100 ms after a report waits for the first turn at least 500 ms after that report. It
    // always returns false, unlike the servants that return true when they moved something.
    bool serve() override
    {
        bool changed = shared_->changed;
        for (const std::shared_ptr<TunnelSet::State>& state : shared_->states)
            changed = changed || state->counts->changed;
        const auto now = std::chrono::steady_clock::now();
        if (!changed || shared_->closed || now - shared_->last_report < TunnelSet::REPORT_INTERVAL)
            return false;
        // Every tunnel's counts flag is cleared while its line is built, so the lines sent cover
        // every change seen so far.
        QStringList lines;
        for (const std::shared_ptr<TunnelSet::State>& state : shared_->states) {
            state->counts->changed = false;
            lines << tunnel_state_line(*state);
        }
        shared_->changed = false;
        shared_->last_report = now;
        if (shared_->report)
            shared_->report(lines);
        return false;
    }
    void watch(std::vector<platform::StreamSockets::Watch>&) const override {}
    bool alive() const override { return !shared_->closed; }

private:
    std::shared_ptr<TunnelSet::Shared> shared_;
};

// Example: 1 forwarded and none open gives "1 connection"; 5 forwarded and 2 open gives "5
// connections, 2 open".
QString connections_text(const TunnelCounts& counts)
{
    const QString forwarded = counts.forwarded == 1 ? QString("1 connection")
                                                    : QString("%1 connections").arg(counts.forwarded);
    return counts.open > 0 ? QString("%1, %2 open").arg(forwarded).arg(counts.open) : forwarded;
}

}  // namespace

// Builds the kind and addresses, then one status: a problem wins over everything, a tunnel not yet
// listening shows as opening, otherwise its connection counts. The port shown is the bound one
// once known, so a tunnel asked for port 0 shows what the system or server picked.
QString tunnel_state_line(const TunnelSet::State& state)
{
    const Tunnel& t = state.tunnel;
    const QString listen = host_port_text(tunnel_listen_address(t), state.bound_port ? state.bound_port : t.listen_port);
    QString line;
    switch (t.kind) {
    case Tunnel::Kind::local:
        line = QString("L %1 \u2192 %2").arg(listen, host_port_text(t.target_host, t.target_port));
        break;
    case Tunnel::Kind::remote:
        line = QString("R %1 (server) \u2192 %2").arg(listen, host_port_text(t.target_host, t.target_port));
        break;
    case Tunnel::Kind::dynamic:
        line = QString("D %1 (SOCKS)").arg(listen);
        break;
    }
    if (!state.problem.isEmpty())
        return line + ": not open, " + state.problem;
    if (!state.listening)
        return line + ": opening\u2026";
    return line + ": " + connections_text(*state.counts);
}

// Only stores its parts; nothing is opened or added to the pump before open().
TunnelSet::TunnelSet(ConnectionPump& pump, std::shared_ptr<SshSessionCore> core, Report report,
                     Failed failed)
    : shared_(std::make_shared<Shared>(Shared{pump, std::move(core), std::move(report), std::move(failed), {}}))
{
}

// Only marks the set closed; the Shared record lives on in the servants, each of which stops
// working and turns not alive once it sees the flag.
TunnelSet::~TunnelSet() { shared_->closed = true; }

void TunnelSet::open(const TunnelList& tunnels)
{
    std::vector<std::shared_ptr<State>> remote;
    for (const Tunnel& tunnel : tunnels) {
        if (!tunnel.enabled)
            continue;
        auto state = std::make_shared<State>();
        state->tunnel = tunnel;
        shared_->states.push_back(state);
        // Every enabled tunnel gets a State, and with it a report line, before it is checked, so a
        // tunnel that fails still shows with its problem.
        shared_->changed = true;
        // Port 0 here lets the system pick the port, as for a Remote Desktop session's tunnel.
        Tunnel checked = tunnel;
        // Only for the check: a local or dynamic tunnel with port 0 is judged as if port 1 were
        // asked, while the listen below still uses 0; a remote tunnel is checked with its port as
        // given.
        if (checked.listen_port == 0 && tunnel.kind != Tunnel::Kind::remote)
            checked.listen_port = 1;
        const QString fault = tunnel_fault(checked);
        if (!fault.isEmpty()) {
            shared_->fail(*state, fault);
            continue;
        }
        // Remote tunnels are only collected here; their listen requests go out later from the
        // pump, one at a time.
        if (tunnel.kind == Tunnel::Kind::remote) {
            remote.push_back(state);
            continue;
        }
        std::string error;
        int bound = 0;
        const platform::TcpSocket socket = platform::stream_sockets().listen(
            tunnel_listen_address(tunnel).toStdString(), tunnel.listen_port, bound, error);
        if (socket == platform::INVALID_TCP_SOCKET) {
            shared_->fail(*state, QString::fromStdString(error));
            continue;
        }
        // The port the system's listen call reports is kept, so bound_port() and the state line
        // show it.
        state->bound_port = bound;
        state->listening = true;
        shared_->pump.add(std::make_unique<Listener>(shared_, state, socket));
    }
    // All remote tunnels share one servant so that their requests go out in order; one Reporter
    // then serves every tunnel of this call.
    if (!remote.empty())
        shared_->pump.add(std::make_unique<RemoteListeners>(shared_, std::move(remote)));
    shared_->pump.add(std::make_unique<Reporter>(shared_));
}

// Indexes the enabled tunnels in the order open() met them, not the full list given to open(); an
// index out of range or a tunnel not listening gives 0.
int TunnelSet::bound_port(int index) const
{
    if (index < 0 || index >= int(shared_->states.size()))
        return 0;
    const State& state = *shared_->states[std::size_t(index)];
    return state.listening ? state.bound_port : 0;
}
