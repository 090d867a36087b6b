#pragma once

#include <vector>

// A TCP socket listening on 127.0.0.1 at a free port that never accepts and never speaks:
// connections to it succeed and then hear nothing. Once closed, its port refuses. Once its
// queue of pending connections is filled, a new connection never completes, as with a host that
// does not answer.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return fd_ >= 0; }
    int port() const { return port_; }
    void close();
    // Fills the queue of pending connections; true when a further connect no longer completes.
    bool stop_answering();

private:
    int fd_ = -1;
    std::vector<int> held_;
    int port_ = 0;
};
