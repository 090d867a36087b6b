/*
 * Implements StreamSockets over POSIX calls, with one static instance handed out by
 * stream_sockets(). Every socket it creates or accepts is close-on-exec and non-blocking, so
 * receive and send give WOULD_BLOCK instead of waiting, and wait polls a set of watches to learn
 * which sockets are ready. Connecting takes two steps: start_connect begins it, and connect_result
 * reads the outcome once the socket turns writable. Failures give INVALID_TCP_SOCKET or false,
 * with the system's message in error.
 */
#include "platform/linux/stream_sockets_posix.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform::linux_backend {
namespace {

std::string system_error(int code) { return std::strerror(code); }

// Forwarded traffic is mostly small requests and answers; Nagle's delay would add to each.
void send_at_once(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Gives the numeric host text and sets port; when conversion fails it gives an empty string and
// port 0.
std::string numeric_address(const sockaddr* address, socklen_t length, int& port)
{
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(address, length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        port = 0;
        return {};
    }
    // NI_NUMERICSERV makes service a decimal port, so atoi suffices.
    port = std::atoi(service);
    return host;
}

class PosixStreamSockets : public StreamSockets {
public:
    bool make_pair(TcpSocket& first, TcpSocket& second, std::string& error) const override
    {
        int fds[2];
        // A connected Unix-domain pair, both ends close-on-exec and non-blocking.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
            error = system_error(errno);
            return false;
        }
        first = fds[0];
        second = fds[1];
        return true;
    }

    bool make_non_blocking(TcpSocket socket) const override
    {
        const int flags = ::fcntl(int(socket), F_GETFL);
        return flags >= 0 && ::fcntl(int(socket), F_SETFL, flags | O_NONBLOCK) == 0;
    }

    TcpSocket listen(const std::string& address, int port, int& bound_port,
                     std::string& error) const override
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // AI_NUMERICSERV stops the decimal port string from being looked up as a service name.
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        // "*" passes a null node, which with AI_PASSIVE means the wildcard address; an empty
        // address means IPv4 loopback only.
        const char* node = address == "*" ? nullptr : address.empty() ? "127.0.0.1" : address.c_str();
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        const int resolved = ::getaddrinfo(node, service.c_str(), &hints, &found);
        if (resolved != 0) {
            error = ::gai_strerror(resolved);
            return INVALID_TCP_SOCKET;
        }
        const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
        // Every address: IPv6 first where the system offers it, which also takes IPv4.
        const addrinfo* chosen = found;
        // The loop runs only for the wildcard case and picks the last IPv6 entry; otherwise the
        // first result is used.
        for (const addrinfo* a = found; node == nullptr && a; a = a->ai_next) {
            if (a->ai_family == AF_INET6)
                chosen = a;
        }
        const int fd = ::socket(chosen->ai_family, chosen->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                chosen->ai_protocol);
        if (fd < 0) {
            error = system_error(errno);
            return INVALID_TCP_SOCKET;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Clearing IPV6_V6ONLY lets the IPv6 wildcard socket accept IPv4 peers as mapped
        // addresses.
        if (chosen->ai_family == AF_INET6 && node == nullptr) {
            const int off = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        }
        // Backlog of 64 pending connections; on failure the socket is closed before returning.
        if (::bind(fd, chosen->ai_addr, chosen->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
            error = system_error(errno);
            ::close(fd);
            return INVALID_TCP_SOCKET;
        }
        sockaddr_storage own{};
        socklen_t length = sizeof own;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
        numeric_address(reinterpret_cast<sockaddr*>(&own), length, bound_port);
        return fd;
    }

    TcpSocket accept(TcpSocket listener, std::string& peer_address, int& peer_port) const override
    {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // accept4 sets close-on-exec and non-blocking on the new socket in the same call.
        const int fd = ::accept4(int(listener), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        // No pending connection, and any other failure, give INVALID_TCP_SOCKET without error
        // text.
        if (fd < 0)
            return INVALID_TCP_SOCKET;
        send_at_once(fd);
        peer_address = numeric_address(reinterpret_cast<sockaddr*>(&peer), length, peer_port);
        return fd;
    }

    TcpSocket start_connect(const std::string& host, int port, std::string& error) const override
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        if (resolved != 0) {
            error = ::gai_strerror(resolved);
            return INVALID_TCP_SOCKET;
        }
        const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
        // Only the first resolved address is tried.
        const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                found->ai_protocol);
        if (fd < 0) {
            error = system_error(errno);
            return INVALID_TCP_SOCKET;
        }
        // EINPROGRESS is the normal answer for a non-blocking connect; the caller waits for
        // writability, then calls connect_result.
        if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
            error = system_error(errno);
            ::close(fd);
            return INVALID_TCP_SOCKET;
        }
        send_at_once(fd);
        return fd;
    }

    int connect_result(TcpSocket socket, std::string& error) const override
    {
        int result = 0;
        socklen_t length = sizeof result;
        // Reading SO_ERROR gives the connect's final errno, 0 on success, and clears it.
        if (::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &result, &length) != 0)
            result = errno;
        if (result != 0)
            error = system_error(result);
        return result;
    }

    long receive(TcpSocket socket, char* data, long size) const override
    {
        for (;;) {
            const ssize_t got = ::recv(int(socket), data, std::size_t(size), 0);
            // A result of 0 means the peer has closed its sending side.
            if (got >= 0)
                return long(got);
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? WOULD_BLOCK : FAILED;
        }
    }

    long send(TcpSocket socket, const char* data, long size) const override
    {
        for (;;) {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, and so FAILED, instead of
            // SIGPIPE.
            const ssize_t sent = ::send(int(socket), data, std::size_t(size), MSG_NOSIGNAL);
            if (sent >= 0)
                return long(sent);
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? WOULD_BLOCK : FAILED;
        }
    }

    void shut_down_sending(TcpSocket socket) const override { ::shutdown(int(socket), SHUT_WR); }

    bool wait(std::vector<Watch>& watches, int timeout_ms) const override
    {
        std::vector<pollfd> entries(watches.size());
        for (std::size_t i = 0; i < watches.size(); ++i) {
            // poll ignores a negative fd and sets its revents to 0, so invalid sockets simply
            // never show as ready.
            entries[i].fd = watches[i].socket == INVALID_TCP_SOCKET ? -1 : int(watches[i].socket);
            entries[i].events = short((watches[i].want_read ? POLLIN : 0) |
                                      (watches[i].want_write ? POLLOUT : 0));
        }
        int ready = 0;
        do {
            ready = ::poll(entries.data(), nfds_t(entries.size()), timeout_ms);
        } while (ready < 0 && errno == EINTR);
        for (std::size_t i = 0; i < watches.size(); ++i) {
            // On a timeout or a failed poll, every flag is set false.
            watches[i].readable = ready > 0 && (entries[i].revents & POLLIN) != 0;
            watches[i].writable = ready > 0 && (entries[i].revents & POLLOUT) != 0;
            watches[i].broken = ready > 0 && (entries[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        }
        // Only a poll failure other than EINTR gives false; a timeout gives true with nothing
        // ready.
        return ready >= 0;
    }

    void close(TcpSocket socket) const override
    {
        if (socket != INVALID_TCP_SOCKET)
            ::close(int(socket));
    }
};

}  // namespace

const StreamSockets& stream_sockets()
{
    // A function-local static is built once, and C++ makes that first construction thread-safe.
    static const PosixStreamSockets sockets;
    return sockets;
}

}  // namespace platform::linux_backend
