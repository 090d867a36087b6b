/*
 * Chooses the stream sockets for the running system: the native backend's when it supplies a
 * factory, else a fallback whose every operation fails. The fallback sets one reason text wherever
 * a call takes an error string and gives INVALID_TCP_SOCKET, FAILED, false or nothing from the
 * others, so callers see ordinary failures instead of a missing object.
 */
#include "platform/stream_sockets.h"

#include "platform/platform.h"

namespace platform {
namespace {

// A system without sockets of its own: every call fails.
class NoStreamSockets : public StreamSockets {
public:
    bool make_pair(TcpSocket&, TcpSocket&, std::string& error) const override { return unavailable(error); }
    TcpSocket listen(const std::string&, int, int&, std::string& error) const override
    {
        unavailable(error);
        return INVALID_TCP_SOCKET;
    }
    TcpSocket accept(TcpSocket, std::string&, int&) const override { return INVALID_TCP_SOCKET; }
    TcpSocket start_connect(const std::string&, int, std::string& error) const override
    {
        unavailable(error);
        return INVALID_TCP_SOCKET;
    }
    // unavailable always gives false, so this gives -1 with the reason set, never the 0 that means
    // a finished connect.
    int connect_result(TcpSocket, std::string& error) const override { return unavailable(error) ? 0 : -1; }
    long receive(TcpSocket, char*, long) const override { return FAILED; }
    long send(TcpSocket, const char*, long) const override { return FAILED; }
    bool make_non_blocking(TcpSocket) const override { return false; }
    void shut_down_sending(TcpSocket) const override {}
    bool wait(std::vector<Watch>&, int) const override { return false; }
    void close(TcpSocket) const override {}

private:
    static bool unavailable(std::string& error)
    {
        error = "Network connections are not available on this system";
        return false;
    }
};

}  // namespace

const StreamSockets& stream_sockets()
{
    const Backend& backend = native_backend();
    if (backend.stream_sockets)
        return backend.stream_sockets();
    static const NoStreamSockets none;
    return none;
}

}  // namespace platform
