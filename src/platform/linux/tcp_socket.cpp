/*
 * Opens a blocking TCP connection with a time limit per address. It resolves the host, tries each
 * address in order with a non-blocking connect and waits with poll until that attempt's deadline.
 * It then switches the socket back to blocking and returns it, or reports the last failure.
 * resolve_host gives the host's addresses as numeric text.
 */
#include "platform/linux/tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace platform::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

bool set_blocking(int fd, bool blocking)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Waits for a non-blocking connect to finish; gives 0 or the errno that ended it.
int finish_connect(int fd, int timeout_ms)
{
    // A fixed deadline keeps EINTR retries from stretching the wait beyond timeout_ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // With a 500 ms limit and 200 ms gone, the next poll waits the remaining 300 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        // A timeout_ms of 0 or less gives ETIMEDOUT without polling.
        if (left.count() <= 0)
            return ETIMEDOUT;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
        int result = 0;
        socklen_t length = sizeof result;
        // Writability alone does not mean success; SO_ERROR tells whether the connect failed.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
            return errno;
        return result;
    }
}

// Gives a connected blocking socket, or -1 with the errno in `failure`.
int connect_address(const addrinfo& address, int timeout_ms, int& failure)
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) {
        failure = errno;
        return -1;
    }
    failure = 0;
    if (!set_blocking(fd, false))
        failure = errno;
    else if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0)
        failure = errno == EINPROGRESS ? finish_connect(fd, timeout_ms) : errno;
    if (failure == 0 && !set_blocking(fd, true))
        failure = errno;
    if (failure != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TcpSocket tcp_connect(const QString& host, int port, int timeout_ms, QString& error)
{
    // Rejected before resolving, since only 1 to 65535 is a valid port to connect to.
    if (port < 1 || port > 65535) {
        error = QString("Invalid port %1").arg(port);
        return INVALID_TCP_SOCKET;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.toUtf8().constData(),
                                       QByteArray::number(port).constData(), &hints, &found);
    if (resolved != 0) {
        error = QString("Could not resolve %1: %2").arg(host, QString::fromLocal8Bit(
            resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved)));
        return INVALID_TCP_SOCKET;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    // Reported only if no address was tried.
    int failure = EHOSTUNREACH;
    // Each address gets its own full timeout_ms, so the total wait can be a multiple of it.
    for (const addrinfo* address = found; address; address = address->ai_next) {
        // failure is overwritten by each attempt, so the message names the last address's error.
        const int fd = connect_address(*address, timeout_ms, failure);
        if (fd >= 0)
            return fd;
    }
    error = QString("Could not connect to %1 port %2: %3")
                .arg(host).arg(port).arg(QString::fromLocal8Bit(std::strerror(failure)));
    return INVALID_TCP_SOCKET;
}

void close_tcp_socket(TcpSocket socket) { ::close(int(socket)); }

QStringList resolve_host(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed lookup gives an empty list, without error text.
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0)
        return {};
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    QStringList numeric;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        char text[NI_MAXHOST];
        // Addresses that cannot be turned into numeric text are skipped.
        if (::getnameinfo(address->ai_addr, address->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0)
            numeric << QString::fromLatin1(text);
    }
    return numeric;
}

}  // namespace platform::linux_backend
