#pragma once

// A TCP socket listening on 127.0.0.1 at a free port that never accepts and never speaks:
// connections to it succeed and then hear nothing. Once closed, its port refuses.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return fd_ >= 0; }
    int port() const { return port_; }
    void close();

private:
    int fd_ = -1;
    int port_ = 0;
};
