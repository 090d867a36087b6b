/*
 * Opens blocking TCP connections and resolves names to numeric addresses over Winsock.
 * winsock_ready starts Winsock once per process, and both public functions check it before using
 * the resolver. tcp_connect resolves the host, then hands each address in turn to connect_address.
 * connect_address connects without blocking so that finish_connect can bound the wait with select,
 * then puts the socket back into blocking mode before returning it. The failure code of the last
 * attempt is what the error text reports, and system_text turns that code into words.
 */
#include "platform/windows/tcp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace platform::windows {
namespace {

bool winsock_ready()
{
    // The lambda runs once, on the first call, and its result is kept, so a failed start is never
    // tried again.
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

std::wstring system_text(int code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // When FormatMessageW finds no message, the text falls back to "error " followed by the
    // number. The loop below strips the trailing line end and full stop so the text reads well
    // after a colon.
    std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return text;
}

bool set_blocking(SOCKET s, bool blocking)
{
    // FIONBIO works the other way round from the parameter: 1 turns non-blocking mode on.
    u_long non_blocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

// Waits for a non-blocking connect to finish; gives 0 or the error that ended it. select()
// rather than WSAPoll, which does not report a refused connect on older Windows.
int finish_connect(SOCKET s, int timeout_ms)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Splits milliseconds into seconds and microseconds; 2500 ms gives {2, 500000}.
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // Winsock's select ignores its first argument. A connect that finished lands in the writable
    // set and one that failed in the failed set; SO_ERROR below tells which happened.
    const int ready = select(0, nullptr, &writable, &failed, &limit);
    if (ready == SOCKET_ERROR)
        return WSAGetLastError();
    if (ready == 0)
        return WSAETIMEDOUT;
    int result = 0;
    int length = sizeof result;
    // SO_ERROR holds 0 for a connect that succeeded, or else the code that ended it.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &length) != 0)
        return WSAGetLastError();
    return result;
}

// Returns the connected socket, or INVALID_SOCKET with the cause in failure; failure is set on
// every path.
SOCKET connect_address(const ADDRINFOW& address, int timeout_ms, int& failure)
{
    const SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        failure = WSAGetLastError();
        return INVALID_SOCKET;
    }
    // Keeps the socket from being inherited by child processes.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    failure = 0;
    if (!set_blocking(s, false))
        failure = WSAGetLastError();
    else if (connect(s, address.ai_addr, int(address.ai_addrlen)) != 0) {
        // WSAEWOULDBLOCK means the connect is under way, not that it failed; any other code ends
        // this address at once.
        const int started = WSAGetLastError();
        failure = started == WSAEWOULDBLOCK ? finish_connect(s, timeout_ms) : started;
    }
    // The caller gets a blocking socket, as the header promises.
    if (failure == 0 && !set_blocking(s, true))
        failure = WSAGetLastError();
    if (failure != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

std::intptr_t tcp_connect(const std::wstring& host, int port, int timeout_ms, std::wstring& error)
{
    // The port is checked here because it goes to the resolver as text.
    if (port < 1 || port > 65535) {
        error = L"Invalid port " + std::to_wstring(port);
        return -1;
    }
    if (!winsock_ready()) {
        error = L"Windows Sockets could not be started";
        return -1;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    const int resolved = GetAddrInfoW(host.c_str(), std::to_wstring(port).c_str(), &hints, &found);
    if (resolved != 0) {
        error = L"Could not resolve " + host + L": " + system_text(resolved);
        return -1;
    }
    // This code is reported only when the resolver gives no address. Otherwise each attempt
    // overwrites it, so the message names the last address's failure.
    int failure = WSAEHOSTUNREACH;
    SOCKET connected = INVALID_SOCKET;
    // Stops at the first address that connects; each failed attempt has already closed its own
    // socket.
    for (const ADDRINFOW* address = found; address && connected == INVALID_SOCKET;
         address = address->ai_next)
        connected = connect_address(*address, timeout_ms, failure);
    FreeAddrInfoW(found);
    if (connected == INVALID_SOCKET) {
        error = L"Could not connect to " + host + L" port " + std::to_wstring(port) + L": " +
                system_text(failure);
        return -1;
    }
    // The SOCKET value travels as std::intptr_t, and close_tcp_socket turns it back.
    return std::intptr_t(connected);
}

void close_tcp_socket(std::intptr_t socket) { closesocket(SOCKET(socket)); }

std::vector<std::wstring> resolve_host(const std::wstring& host)
{
    if (!winsock_ready())
        return {};
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    // No service is given, so only addresses come back; a failed lookup gives an empty list, not
    // an error.
    if (GetAddrInfoW(host.c_str(), nullptr, &hints, &found) != 0)
        return {};
    std::vector<std::wstring> numeric;
    for (const ADDRINFOW* address = found; address; address = address->ai_next) {
        wchar_t text[NI_MAXHOST];
        // NI_NUMERICHOST makes the text the address itself rather than a name; an address that
        // cannot be formatted is skipped.
        if (GetNameInfoW(address->ai_addr, socklen_t(address->ai_addrlen), text, NI_MAXHOST,
                         nullptr, 0, NI_NUMERICHOST) == 0)
            numeric.emplace_back(text);
    }
    FreeAddrInfoW(found);
    return numeric;
}

}  // namespace platform::windows
