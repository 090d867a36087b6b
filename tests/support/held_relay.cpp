/*
 * The constructor binds a listener to a system-chosen loopback port and starts one thread running
 * serve. That thread accepts a single client, sets accepted_, waits for released_ or stopping_,
 * then connects to the target port and copies bytes both ways. The test thread and the relay
 * thread share only three atomics, and every wait polls in TICK_MS steps, so the destructor's
 * stopping_ is noticed within about one tick before it joins.
 */
#include "support/held_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace {

// How often the relay's thread looks whether it is released or told to end.
const int TICK_MS = 20;

// Port 0 lets the system choose a free port at bind.
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    return address;
}

// Writes all of `data`; false when the peer is gone.
bool write_all(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE,
        // which would end the test process.
        const ssize_t written = ::send(fd, data, std::size_t(size), MSG_NOSIGNAL);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

HeldRelay::HeldRelay(int target_port) : target_port_(target_port)
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On any failure listen_fd_ stays -1 and no thread is started, so listening() is false and the
    // destructor has nothing to join.
    if (listen_fd_ < 0)
        return;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    // getsockname above reads back the port the system assigned to the bind with port 0.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HeldRelay::~HeldRelay()
{
    // Set before the join so each polling loop in serve and pass_bytes ends within about a tick.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

bool HeldRelay::wait_for_client(int milliseconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Checks accepted_ every TICK_MS; a limit of 100 ms gives about five checks before false.
    while (!accepted_) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(TICK_MS));
    }
    return true;
}

void HeldRelay::serve()
{
    int client = -1;
    while (client < 0 && !stopping_) {
        pollfd entry{listen_fd_, POLLIN, 0};
        // The timed poll lets the loop see stopping_; accept4 runs only once a connection is
        // pending.
        if (::poll(&entry, 1, TICK_MS) > 0)
            client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0)
        return;
    accepted_ = true;
    // The client is connected but gets no bytes until released, so its handshake waits.
    while (!released_ && !stopping_)
        std::this_thread::sleep_for(std::chrono::milliseconds(TICK_MS));
    const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(target_port_);
    // No target connection is tried once stopping; if the connect fails the client is simply
    // closed.
    if (!stopping_ && target >= 0 &&
        ::connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        pass_bytes(client, target);
    if (target >= 0)
        ::close(target);
    ::close(client);
}

void HeldRelay::pass_bytes(int client, int target)
{
    char buffer[65536];
    while (!stopping_) {
        pollfd entries[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        // A timeout or poll error loops back to check stopping_.
        if (::poll(entries, 2, TICK_MS) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are included so the following recv returns 0 or an error and the
            // relay ends.
            if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int from = i == 0 ? client : target;
            const int to = i == 0 ? target : client;
            const ssize_t count = ::recv(from, buffer, sizeof buffer, 0);
            // A recv of 0 (peer closed), a recv error or a failed write ends the relay; serve then
            // closes both sockets.
            if (count <= 0 || !write_all(to, buffer, count))
                return;
        }
    }
}
