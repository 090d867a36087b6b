#pragma once

#include "platform/tcp_socket.h"

#include <string>
#include <vector>

namespace platform {

// Non-blocking stream sockets for the connection thread of an SSH session, which serves jump
// host bridges and tunnels itself: listeners, accepted and connecting sockets, socket pairs,
// and one wait for many of them. Texts are UTF-8 and failures come back as values with the
// system's description, so the Windows backend stays free of Qt.
class StreamSockets {
public:
    // What a wait looks for on one socket, and what it found.
    struct Watch {
        TcpSocket socket = INVALID_TCP_SOCKET;
        bool want_read = false;
        bool want_write = false;
        bool readable = false;
        bool writable = false;
        // Closed by the peer or failed; reads and writes then tell how.
        bool broken = false;
    };
    // Results of receive and send besides a count of bytes.
    static constexpr long WOULD_BLOCK = -1;
    static constexpr long FAILED = -2;

    virtual ~StreamSockets() = default;

    // Two connected non-blocking sockets: what one end sends, the other receives.
    virtual bool make_pair(TcpSocket& first, TcpSocket& second, std::string& error) const = 0;
    // A non-blocking listener on address ("*" for every address, "" for 127.0.0.1) and port
    // (0 for one the system picks); its port in `bound_port`.
    virtual TcpSocket listen(const std::string& address, int port, int& bound_port,
                             std::string& error) const = 0;
    // An accepted non-blocking connection and its peer's numeric address and port, or
    // INVALID_TCP_SOCKET when none is waiting.
    virtual TcpSocket accept(TcpSocket listener, std::string& peer_address, int& peer_port) const = 0;
    // Starts a non-blocking connect to the first address the name resolves to; the socket is
    // connected once a wait finds it writable and connect_result gives 0.
    virtual TcpSocket start_connect(const std::string& host, int port, std::string& error) const = 0;
    // 0, or the system's error of a connect that failed.
    virtual int connect_result(TcpSocket socket, std::string& error) const = 0;
    // Bytes received (0 at the end of the stream), WOULD_BLOCK or FAILED.
    virtual long receive(TcpSocket socket, char* data, long size) const = 0;
    // Bytes taken, WOULD_BLOCK or FAILED.
    virtual long send(TcpSocket socket, const char* data, long size) const = 0;
    // Turns a socket connected elsewhere (blocking) non-blocking, so that a session whose socket
    // is served by the pump never stalls the thread on a full send buffer.
    virtual bool make_non_blocking(TcpSocket socket) const = 0;
    // Tells the peer that nothing more will be sent.
    virtual void shut_down_sending(TcpSocket socket) const = 0;
    // Waits until a watched socket is ready or the time is up; false when the wait failed.
    virtual bool wait(std::vector<Watch>& watches, int timeout_ms) const = 0;
    virtual void close(TcpSocket socket) const = 0;
};

// This system's sockets; where the backend has none, every call fails.
const StreamSockets& stream_sockets();

}  // namespace platform
