#include "platform/windows/icmp_echo.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace platform::windows {
namespace {

// Requests leave at most one per this gap, so that a large sweep does not burst onto a link.
constexpr std::chrono::microseconds SEND_GAP{200};

bool invalid(void* handle) { return handle == INVALID_HANDLE_VALUE || handle == nullptr; }

// The IPv6 reply record of ipexport.h, which mingw-w64 does not declare: its address is packed,
// the rest aligned as usual.
#pragma pack(push, 1)
struct Ipv6AddressEx {
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    USHORT sin6_addr[8];
    ULONG sin6_scope_id;
};
#pragma pack(pop)
struct Icmpv6EchoReply {
    Ipv6AddressEx Address;
    ULONG Status;
    unsigned int RoundTripTime;
};

// What the system writes besides the reply records: an I/O status block and an ICMP error.
constexpr size_t REPLY_SPARE = 8 + 16 + 64;

}  // namespace

IcmpEcho::IcmpEcho()
{
    // Reading addresses takes Winsock, counted up here and down again at the end.
    WSADATA data;
    winsock_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    v4_ = IcmpCreateFile();
    v6_ = Icmp6CreateFile();
}

IcmpEcho::~IcmpEcho()
{
    if (winsock_)
        WSACleanup();
    for (void* handle : {v4_, v6_}) {
        if (!invalid(handle))
            IcmpCloseHandle(handle);
    }
}

bool IcmpEcho::available() const { return !invalid(v4_); }

void IcmpEcho::wait_for_send_slot()
{
    std::unique_lock<std::mutex> guard(pace_lock_);
    const auto slot = std::max(std::chrono::steady_clock::now(), next_send_);
    next_send_ = slot + SEND_GAP;
    guard.unlock();
    std::this_thread::sleep_until(slot);
}

std::optional<unsigned long> IcmpEcho::echo(const std::string& address, unsigned long wait_ms)
{
    char payload[PAYLOAD_BYTES];
    for (unsigned i = 0; i < PAYLOAD_BYTES; ++i)
        payload[i] = char('a' + i % 23);
    // Room for the reply record and its copy of the payload.
    std::vector<char> buffer(sizeof(Icmpv6EchoReply) + sizeof(ICMP_ECHO_REPLY) + PAYLOAD_BYTES + REPLY_SPARE);

    in_addr v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        if (invalid(v4_))
            return std::nullopt;
        wait_for_send_slot();
        const DWORD replies = IcmpSendEcho2(v4_, nullptr, nullptr, nullptr, v4.S_un.S_addr, payload,
                                            PAYLOAD_BYTES, nullptr, buffer.data(), DWORD(buffer.size()),
                                            wait_ms);
        const auto* reply = reinterpret_cast<const ICMP_ECHO_REPLY*>(buffer.data());
        if (replies == 0 || reply->Status != IP_SUCCESS)
            return std::nullopt;
        return reply->RoundTripTime;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        if (invalid(v6_))
            return std::nullopt;
        v6.sin6_family = AF_INET6;
        sockaddr_in6 source{};
        source.sin6_family = AF_INET6;
        wait_for_send_slot();
        const DWORD replies = Icmp6SendEcho2(v6_, nullptr, nullptr, nullptr, &source, &v6, payload,
                                             PAYLOAD_BYTES, nullptr, buffer.data(),
                                             DWORD(buffer.size()), wait_ms);
        if (replies == 0 || Icmp6ParseReplies(buffer.data(), DWORD(buffer.size())) == 0)
            return std::nullopt;
        const auto* reply = reinterpret_cast<const Icmpv6EchoReply*>(buffer.data());
        if (reply->Status != IP_SUCCESS)
            return std::nullopt;
        return reply->RoundTripTime;
    }
    return std::nullopt;
}

}  // namespace platform::windows
