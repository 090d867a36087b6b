#pragma once

#include "profiles/tunnel.h"
#include "ssh/forwarded_connection.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// The tunnels of one SSH session, served by the connection thread's pump for as long as the
// session lives: a listener per local or dynamic tunnel, and the session's remote listeners,
// asked for one after the other (libssh has one global request open at a time). A tunnel that
// cannot be opened (its port in use, the server refusing) is reported and the others go on.
class TunnelSet {
public:
    // What the tab shows: one line per tunnel. Called on the connection thread when a tunnel
    // opens or fails, and when its counts change, at most every REPORT_INTERVAL.
    using Report = std::function<void(const QStringList& lines)>;
    // Called once for each tunnel that could not be opened, with why.
    using Failed = std::function<void(const QString& text)>;

    static constexpr std::chrono::milliseconds REPORT_INTERVAL{500};

    TunnelSet(ConnectionPump& pump, std::shared_ptr<SshSessionCore> core, Report report, Failed failed);
    ~TunnelSet();
    TunnelSet(const TunnelSet&) = delete;
    TunnelSet& operator=(const TunnelSet&) = delete;

    // Opens the enabled tunnels; listeners on this machine at once, remote ones as the server
    // answers.
    void open(const TunnelList& tunnels);
    // The port a local or dynamic tunnel listens on (what the system picked for port 0), or 0
    // when it is not open.
    int bound_port(int index) const;

    struct State {
        Tunnel tunnel;
        QString problem;
        int bound_port = 0;
        bool listening = false;
        std::shared_ptr<TunnelCounts> counts = std::make_shared<TunnelCounts>();
    };

    // What the set and its servants share; the servants end once the set has gone.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The line the tab shows for a tunnel's state.
QString tunnel_state_line(const TunnelSet::State& state);
