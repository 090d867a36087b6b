/*
 * Implements StreamSockets on Winsock for TCP: listening, accepting, non-blocking connects, sends
 * and receives, and a select-based wait over many sockets. Winsock is started once, on first use
 * by make_pair, listen or start_connect, and the sockets made here are non-inheritable,
 * non-blocking and have Nagle's algorithm off. make_pair builds a connected loopback pair from
 * listen, start_connect, wait and accept, and stream_sockets hands out one shared instance.
 */
#include "platform/windows/stream_sockets_windows.h"

#include "platform/windows/win32_error.h"

// A session's tunnels may hold more sockets than select's default set of 64.
#define FD_SETSIZE 1024
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>

namespace platform::windows {
namespace {

// A function-local static runs WSAStartup once per process, even with several threads asking at
// once, and each later call returns that first result.
bool winsock_ready()
{
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// Two passes: the first call measures the UTF-8 length and the second fills a string of that size;
// empty text or a failed measurement gives an empty string.
std::string utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(std::size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), size, nullptr,
                            nullptr);
    return out;
}

std::string socket_error(int code) { return utf8(system_error_text(static_cast<unsigned long>(code))); }

SOCKET new_socket(int family, int type, int protocol)
{
    const SOCKET s = socket(family, type, protocol);
    if (s == INVALID_SOCKET)
        return s;
    // Not inherited, so a child process started later does not hold the socket open.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    const BOOL on = TRUE;
    // TCP_NODELAY sends small writes at once instead of holding them back to coalesce.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

std::string numeric_address(const sockaddr* address, int length, int& port)
{
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(address, socklen_t(length), host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        port = 0;
        return {};
    }
    port = std::atoi(service);
    return host;
}

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

AddressList resolve(const char* host, int port, int flags, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port goes in as decimal text, 22 as "22", and AI_NUMERICSERV keeps it from being looked
    // up as a service name.
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host, service.c_str(), &hints, &found);
    if (resolved != 0) {
        error = socket_error(resolved);
        // A null list carries the error text instead; unique_ptr never calls freeaddrinfo on null.
        return AddressList(nullptr, freeaddrinfo);
    }
    return AddressList(found, freeaddrinfo);
}

class WindowsStreamSockets : public StreamSockets {
public:
    bool make_pair(TcpSocket& first, TcpSocket& second, std::string& error) const override
    {
        if (!winsock_ready()) {
            error = "Windows Sockets could not be started";
            return false;
        }
        int port = 0;
        // An empty address with port 0 binds loopback on a port the system picks, reported back in
        // port.
        const TcpSocket listener = listen("", 0, port, error);
        if (listener == INVALID_TCP_SOCKET)
            return false;
        const TcpSocket client = start_connect("127.0.0.1", port, error);
        TcpSocket served = INVALID_TCP_SOCKET;
        if (client != INVALID_TCP_SOCKET) {
            std::vector<Watch> watch{{listener, true, false}};
            // Only our own connect can be waiting: the listener's port was never published.
            std::string peer;
            int peer_port = 0;
            // Waits up to 5 s for the listener to turn readable, which is when a connection is
            // queued for accept.
            if (wait(watch, 5000) && watch[0].readable)
                served = accept(listener, peer, peer_port);
            sockaddr_in own{};
            int own_length = sizeof own;
            // The accepted peer's port must equal the client's own local port; otherwise the
            // connection came from some other socket and is closed.
            if (served != INVALID_TCP_SOCKET
                && (getsockname(SOCKET(client), reinterpret_cast<sockaddr*>(&own), &own_length) != 0
                    || ntohs(own.sin_port) != peer_port)) {
                close(served);
                served = INVALID_TCP_SOCKET;
                error = "Another program connected to the socket pair";
            } else if (served == INVALID_TCP_SOCKET) {
                error = "The loopback connection of a socket pair was not accepted";
            }
        }
        // The listener is closed on every path once the pair is settled, so nothing more can
        // connect to it.
        close(listener);
        if (served == INVALID_TCP_SOCKET) {
            close(client);
            return false;
        }
        first = served;
        second = client;
        return true;
    }

    bool make_non_blocking(TcpSocket socket) const override
    {
        u_long non_blocking = 1;
        return ioctlsocket(SOCKET(socket), FIONBIO, &non_blocking) == 0;
    }

    TcpSocket listen(const std::string& address, int port, int& bound_port,
                     std::string& error) const override
    {
        if (!winsock_ready()) {
            error = "Windows Sockets could not be started";
            return INVALID_TCP_SOCKET;
        }
        // "*" becomes a null node, which AI_PASSIVE resolves to the wildcard address; an empty
        // address means loopback only.
        const char* node = address == "*" ? nullptr : address.empty() ? "127.0.0.1" : address.c_str();
        const AddressList found = resolve(node, port, AI_PASSIVE, error);
        if (!found)
            return INVALID_TCP_SOCKET;
        // Only the first resolved address is used.
        const addrinfo* chosen = found.get();
        const SOCKET s = new_socket(chosen->ai_family, chosen->ai_socktype, chosen->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = socket_error(WSAGetLastError());
            return INVALID_TCP_SOCKET;
        }
        const BOOL exclusive = TRUE;
        // Exclusive use stops any other socket from binding the same address and port.
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive);
        if (bind(s, chosen->ai_addr, int(chosen->ai_addrlen)) != 0 || ::listen(s, 64) != 0) {
            error = socket_error(WSAGetLastError());
            closesocket(s);
            return INVALID_TCP_SOCKET;
        }
        sockaddr_storage own{};
        int length = sizeof own;
        // With port 0 the system chose the port, so it is read back from the bound socket.
        getsockname(s, reinterpret_cast<sockaddr*>(&own), &length);
        numeric_address(reinterpret_cast<sockaddr*>(&own), length, bound_port);
        return TcpSocket(s);
    }

    TcpSocket accept(TcpSocket listener, std::string& peer_address, int& peer_port) const override
    {
        sockaddr_storage peer{};
        int length = sizeof peer;
        const SOCKET s = ::accept(SOCKET(listener), reinterpret_cast<sockaddr*>(&peer), &length);
        if (s == INVALID_SOCKET)
            return INVALID_TCP_SOCKET;
        // The accepted socket gets the same settings as one made by new_socket.
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        u_long non_blocking = 1;
        ioctlsocket(s, FIONBIO, &non_blocking);
        const BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        peer_address = numeric_address(reinterpret_cast<sockaddr*>(&peer), length, peer_port);
        return TcpSocket(s);
    }

    TcpSocket start_connect(const std::string& host, int port, std::string& error) const override
    {
        if (!winsock_ready()) {
            error = "Windows Sockets could not be started";
            return INVALID_TCP_SOCKET;
        }
        const AddressList found = resolve(host.c_str(), port, 0, error);
        if (!found)
            return INVALID_TCP_SOCKET;
        const SOCKET s = new_socket(found->ai_family, found->ai_socktype, found->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = socket_error(WSAGetLastError());
            return INVALID_TCP_SOCKET;
        }
        // A non-blocking connect normally fails with WSAEWOULDBLOCK while in progress; its outcome
        // arrives later through wait and connect_result.
        if (connect(s, found->ai_addr, int(found->ai_addrlen)) != 0
            && WSAGetLastError() != WSAEWOULDBLOCK) {
            error = socket_error(WSAGetLastError());
            closesocket(s);
            return INVALID_TCP_SOCKET;
        }
        return TcpSocket(s);
    }

    int connect_result(TcpSocket socket, std::string& error) const override
    {
        int result = 0;
        int length = sizeof result;
        // SO_ERROR holds the pending connect's outcome: 0 once connected, otherwise the Winsock
        // error, which is also turned into text.
        if (getsockopt(SOCKET(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &length) != 0)
            result = WSAGetLastError();
        if (result != 0)
            error = socket_error(result);
        return result;
    }

    long receive(TcpSocket socket, char* data, long size) const override
    {
        const int got = recv(SOCKET(socket), data, int(size), 0);
        // A result of 0 means the peer closed its sending side.
        if (got >= 0)
            return got;
        return WSAGetLastError() == WSAEWOULDBLOCK ? WOULD_BLOCK : FAILED;
    }

    long send(TcpSocket socket, const char* data, long size) const override
    {
        const int sent = ::send(SOCKET(socket), data, int(size), 0);
        if (sent >= 0)
            return sent;
        return WSAGetLastError() == WSAEWOULDBLOCK ? WOULD_BLOCK : FAILED;
    }

    // Only sending ends, so data from the peer can still be received.
    void shut_down_sending(TcpSocket socket) const override { shutdown(SOCKET(socket), SD_SEND); }

    // select() rather than WSAPoll, which misses a refused connect on older Windows.
    bool wait(std::vector<Watch>& watches, int timeout_ms) const override
    {
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        bool any = false;
        for (const Watch& watch : watches) {
            // Invalid sockets and 0 are skipped so they never enter a set.
            if (watch.socket == INVALID_TCP_SOCKET || watch.socket == 0)
                continue;
            const SOCKET s = SOCKET(watch.socket);
            if (watch.want_read)
                FD_SET(s, &readable);
            if (watch.want_write)
                FD_SET(s, &writable);
            // Every watched socket goes into the error set, where Winsock reports a failed
            // non-blocking connect.
            FD_SET(s, &failed);
            any = true;
        }
        // Winsock's select fails when all sets are empty, so with nothing to watch the call only
        // sleeps for the timeout.
        if (!any) {
            Sleep(DWORD(timeout_ms));
            return true;
        }
        // The timeout splits into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
        timeval wait_for{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        // Winsock ignores select's first argument.
        const int ready = select(0, &readable, &writable, &failed, &wait_for);
        for (Watch& watch : watches) {
            const SOCKET s = SOCKET(watch.socket);
            // With no socket ready or on an error, every flag comes out false.
            const bool valid = watch.socket != INVALID_TCP_SOCKET && ready > 0;
            watch.readable = valid && FD_ISSET(s, &readable);
            watch.writable = valid && FD_ISSET(s, &writable);
            watch.broken = valid && FD_ISSET(s, &failed);
        }
        // Only a select error returns false; a timeout returns true with all flags cleared.
        return ready >= 0;
    }

    void close(TcpSocket socket) const override
    {
        if (socket != INVALID_TCP_SOCKET)
            closesocket(SOCKET(socket));
    }
};

}  // namespace

// One instance serves the whole process, built on the first call.
const StreamSockets& stream_sockets()
{
    static const WindowsStreamSockets sockets;
    return sockets;
}

}  // namespace platform::windows
