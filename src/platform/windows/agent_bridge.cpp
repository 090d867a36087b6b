/*
 * Runs an SSH agent protocol server on one end of a loopback socket pair, answering the client at
 * the other end from a list of agent calls. open builds the pair through a one-shot listener that
 * keeps only the connection whose address matches the client socket, then the constructor starts
 * serve, which answers length-framed messages until a bad frame, a socket failure or a stop
 * request. list_identities records in owners_ which agent listed each key, and sign sends a
 * request only to that agent, so signing before any listing fails.
 */
#include "platform/windows/agent_bridge.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <utility>

namespace platform::windows::agent {
namespace {

using Clock = std::chrono::steady_clock;

// How often a bridge waiting for its client looks whether it is to stop.
constexpr long STOP_POLL_US = 50000;
// How long the loopback connection may take to be accepted.
constexpr long ACCEPT_WAIT_S = 5;

std::wstring socket_error(const wchar_t* what)
{
    return std::wstring(what) + L" failed with Windows Sockets error " +
           std::to_wstring(WSAGetLastError());
}

SOCKET loopback_socket()
{
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A connected pair of loopback sockets. The accepted end is checked to be our own client's,
// so that no other program that connects to the short-lived listener first is served.
bool loopback_pair(SOCKET& served, SOCKET& client, std::wstring& error)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = L"Windows Sockets could not be started";
        return false;
    }
    // Reset here so the clean-up at the end closes only sockets this call created.
    served = client = INVALID_SOCKET;
    const SOCKET listener = loopback_socket();
    if (listener == INVALID_SOCKET) {
        error = socket_error(L"socket");
        return false;
    }
    const BOOL exclusive = TRUE;
    // SO_EXCLUSIVEADDRUSE keeps any other socket from binding the same address and port as the
    // listener.
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bool made = false;
    // Port 0 lets the system choose a free loopback port; getsockname writes the chosen one back
    // into address, which the client then connects to.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = socket_error(L"listen");
    } else if ((client = loopback_socket()) == INVALID_SOCKET ||
               connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = socket_error(L"connect");
    } else {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval wait{ACCEPT_WAIT_S, 0};
        sockaddr_in peer{};
        sockaddr_in own{};
        int peer_length = sizeof peer;
        int own_length = sizeof own;
        // With one socket in the set, select must report exactly 1; 0 means nothing arrived within
        // ACCEPT_WAIT_S seconds and counts as an accept failure.
        if (select(0, &readable, nullptr, nullptr, &wait) != 1 ||
            (served = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length)) ==
                INVALID_SOCKET) {
            error = socket_error(L"accept");
        } else if (getsockname(client, reinterpret_cast<sockaddr*>(&own), &own_length) != 0 ||
                   !same_address(own, peer)) {
            error = L"Another program connected to the SSH agent bridge";
        } else {
            made = true;
        }
    }
    // The listener is closed on every path, since once the pair exists no further connection is
    // wanted.
    closesocket(listener);
    if (!made) {
        if (served != INVALID_SOCKET)
            closesocket(served);
        if (client != INVALID_SOCKET)
            closesocket(client);
    }
    return made;
}

// Milliseconds left for agent calls; none once the deadline has passed.
unsigned left_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already passed gives a negative count, clamped to 0, which callers take as no
    // time left.
    return left > 0 ? unsigned(left) : 0;
}

bool send_all(SOCKET s, const Bytes& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int now = send(s, reinterpret_cast<const char*>(bytes.data() + sent),
                             int(bytes.size() - sent), 0);
        // A return of 0 or SOCKET_ERROR ends the attempt; a partial send loops for the remaining
        // bytes.
        if (now <= 0)
            return false;
        sent += std::size_t(now);
    }
    return true;
}

}  // namespace

std::unique_ptr<AgentBridge> AgentBridge::open(std::vector<AgentCall> agents,
                                               Clock::time_point deadline, std::wstring& error)
{
    SOCKET served = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    if (!loopback_pair(served, client, error))
        return nullptr;
    return std::unique_ptr<AgentBridge>(new AgentBridge(std::move(agents), deadline,
                                                        std::intptr_t(served),
                                                        std::intptr_t(client)));
}

AgentBridge::AgentBridge(std::vector<AgentCall> agents, Clock::time_point deadline,
                         std::intptr_t served, std::intptr_t client)
    : agents_(std::move(agents)), deadline_(deadline), served_(served), client_(client)
{
    // The thread starts only after every member it uses has been initialized, so serve never sees
    // a half-built bridge.
    thread_ = std::thread([this] { serve(); });
}

AgentBridge::~AgentBridge()
{
    // stopping_ is set before join; serve checks it between waits of STOP_POLL_US (50 ms), so join
    // returns soon after unless an agent call is under way.
    stopping_ = true;
    thread_.join();
    // Closing served_ only after the join means serve never uses a closed socket.
    closesocket(SOCKET(served_));
    if (client_ != std::intptr_t(INVALID_SOCKET))
        closesocket(SOCKET(client_));
}

std::intptr_t AgentBridge::take_client_socket()
{
    // Hands the socket out once: a second call gives INVALID_SOCKET, and the destructor no longer
    // closes what the taker now owns.
    return std::exchange(client_, std::intptr_t(INVALID_SOCKET));
}

void AgentBridge::serve()
{
    const SOCKET s = SOCKET(served_);
    // Reads exactly `size` bytes, looking at the stop request between waits.
    const auto receive = [&](std::uint8_t* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            // Checked before each wait, so a bridge idle on its client notices a stop within one
            // poll interval.
            if (stopping_)
                return false;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(s, &readable);
            timeval wait{0, STOP_POLL_US};
            const int ready = select(0, &readable, nullptr, nullptr, &wait);
            if (ready < 0)
                return false;
            // A timeout only loops back to the stop check; an error or a closed peer (recv giving
            // 0) ends the read.
            if (ready == 0)
                continue;
            const int now = recv(s, reinterpret_cast<char*>(data + done), int(size - done), 0);
            if (now <= 0)
                return false;
            done += std::size_t(now);
        }
        return true;
    };
    for (;;) {
        std::uint8_t prefix[4];
        if (!receive(prefix, sizeof prefix))
            return;
        const std::uint32_t length = read_length(prefix);
        // A zero length would leave answer no type byte, and a length over MAX_MESSAGE is refused
        // before any buffer is allocated; either ends serving for good.
        if (length == 0 || length > MAX_MESSAGE)
            return;
        Bytes request(length);
        if (!receive(request.data(), request.size()))
            return;
        const Bytes reply = answer(request);
        // The reply gets its own 4-byte length: a 1-byte failure reply goes out as 00 00 00 01 05.
        Bytes framed = length_prefix(reply.size());
        framed.insert(framed.end(), reply.begin(), reply.end());
        if (!send_all(s, framed))
            return;
    }
}

Bytes AgentBridge::answer(const Bytes& request)
{
    // request is never empty here, since serve refuses a length of 0.
    switch (request.front()) {
    case REQUEST_IDENTITIES: return list_identities();
    case SIGN_REQUEST: return sign(request);
    default: return failure();
    }
}

Bytes AgentBridge::list_identities()
{
    // Each listing starts a fresh owner table, so signing follows the most recent listing only.
    owners_.clear();
    std::vector<Identity> listed;
    for (std::size_t agent = 0; agent < agents_.size(); ++agent) {
        const unsigned left = left_ms(deadline_);
        Bytes reply;
        // An agent that errs, times out, is reached after the deadline or gives an answer that
        // does not parse is skipped; the other agents still contribute.
        if (left == 0 || agents_[agent](request_identities(), reply, left) != 0)
            continue;
        const auto identities = parse_identities_answer(reply);
        if (!identities)
            continue;
        for (const Identity& identity : *identities) {
            const auto known = std::find_if(owners_.begin(), owners_.end(), [&](const auto& owner) {
                return owner.first == identity.key_blob;
            });
            // A key several agents hold is listed once and owned by the first agent in agents_
            // order that listed it.
            if (known != owners_.end())
                continue;
            owners_.emplace_back(identity.key_blob, agent);
            listed.push_back(identity);
        }
    }
    return identities_answer(listed);
}

Bytes AgentBridge::sign(const Bytes& request)
{
    const auto key = sign_request_key(request);
    if (!key)
        return failure();
    const auto owner = std::find_if(owners_.begin(), owners_.end(),
                                    [&](const auto& entry) { return entry.first == *key; });
    const unsigned left = left_ms(deadline_);
    // A key missing from the last listing, or no time left, gives the protocol's failure reply and
    // keeps the connection open.
    if (owner == owners_.end() || left == 0)
        return failure();
    Bytes reply;
    // Only a sign response is passed through; anything else, an agent's own failure included,
    // becomes a plain failure.
    if (agents_[owner->second](request, reply, left) != 0 || reply.empty() ||
        reply.front() != SIGN_RESPONSE)
        return failure();
    return reply;
}

}  // namespace platform::windows::agent
