#pragma once

#include "platform/stream_sockets.h"

#include <chrono>
#include <memory>
#include <vector>

struct SshSessionCore;

// The one wait of a connection thread. Whenever the thread would wait for its server it turns
// the pump instead, which serves the jump host bridges and the tunnels of the thread and then
// waits for any of their sockets, or a session's, to be ready: so a session behind a jump host
// and every forwarded connection move on that one thread, and the GUI thread never carries a
// byte of them. Only the connection thread touches the pump. A servant takes its session's lock
// for each libssh call and lets go before the pump waits; whoever turns the pump holds no
// session lock, or a servant of that session would wait for it forever.
class ConnectionPump {
public:
    // Something the pump serves: a bridge, a listener, a forwarded connection.
    class Servant {
    public:
        virtual ~Servant() = default;
        // Moves what can move without waiting; true when something moved.
        virtual bool serve() = 0;
        // Adds the sockets this servant waits for, and what for.
        virtual void watch(std::vector<platform::StreamSockets::Watch>& watches) const = 0;
        // False once there is nothing more to do: the pump then drops it.
        virtual bool alive() const = 0;
    };

    // The longest a turn waits: a keystroke or a stop waits at most this long to be seen.
    static constexpr std::chrono::milliseconds MAX_WAIT{5};

    ConnectionPump() = default;
    ConnectionPump(const ConnectionPump&) = delete;
    ConnectionPump& operator=(const ConnectionPump&) = delete;

    void add(std::unique_ptr<Servant> servant);
    // The session's socket is waited on, for reading and for writing what libssh holds back.
    void watch_session(std::shared_ptr<SshSessionCore> core);
    // Serves every servant; when nothing moved, waits at most `timeout` (and MAX_WAIT) for a
    // socket to be ready and serves again.
    void turn(std::chrono::milliseconds timeout);
    // Drops every servant, which closes what it holds.
    void clear();
    std::size_t servants() const { return servants_.size(); }

private:
    bool serve_all();

    std::vector<std::unique_ptr<Servant>> servants_;
    std::vector<std::weak_ptr<SshSessionCore>> sessions_;
};
