#pragma once

#include <atomic>
#include <thread>

// A TCP relay on a free 127.0.0.1 port to another loopback port. It accepts one connection and
// holds it, saying nothing, until the test releases it; from then on it passes bytes both ways.
// A client meanwhile waits inside its connect, as with a slow network.
class HeldRelay {
public:
    explicit HeldRelay(int target_port);
    ~HeldRelay();
    HeldRelay(const HeldRelay&) = delete;
    HeldRelay& operator=(const HeldRelay&) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    int port() const { return port_; }
    // True once a client has connected (within `milliseconds`).
    bool wait_for_client(int milliseconds) const;
    void release() { released_ = true; }

private:
    void serve();
    void pass_bytes(int client, int target);

    int target_port_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> accepted_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
