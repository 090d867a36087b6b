/*
 * Sends one request to the OpenSSH agent over its named pipe and reads one answer, both framed by
 * a four-byte length prefix. ask_openssh_agent opens the pipe with open_pipe, then writes and
 * reads through transfer, which runs overlapped I/O on a manual-reset event so that each step can
 * be abandoned at one deadline fixed at the start. Handle closes the pipe and event on every
 * return path.
 */
#include "platform/windows/agent_clients.h"

#include <windows.h>

#include <chrono>

namespace platform::windows::agent {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one handle and closes it on destruction, treating both null and INVALID_HANDLE_VALUE as
// empty, since the calls here report failure with either.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Milliseconds until the deadline, clamped to 0 once it has passed, so a late wait only polls
// instead of getting a negative count cast to a huge DWORD.
DWORD left_ms(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? DWORD(left) : 0;
}

// One overlapped read or write of exactly `size` bytes, given up at the deadline.
unsigned long transfer(HANDLE pipe, bool reading, std::uint8_t* data, DWORD size,
                       Clock::time_point deadline)
{
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid())
        return GetLastError();
    DWORD done = 0;
    while (done < size) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        ResetEvent(event.get());
        const BOOL started = reading ? ReadFile(pipe, data + done, size - done, nullptr, &overlapped)
                                     : WriteFile(pipe, data + done, size - done, nullptr, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING)
            return GetLastError();
        if (WaitForSingleObject(event.get(), left_ms(deadline)) != WAIT_OBJECT_0) {
            // The buffer must outlive the operation: cancel it and wait until it has ended.
            CancelIoEx(pipe, &overlapped);
            DWORD ignored = 0;
            GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
            return ERROR_TIMEOUT;
        }
        DWORD moved = 0;
        if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE))
            return GetLastError();
        // A completed operation that moved no bytes means the other end has closed; counting it as
        // progress would loop forever.
        if (moved == 0)
            return ERROR_BROKEN_PIPE;
        done += moved;
    }
    return ERROR_SUCCESS;
}

HANDLE open_pipe(Clock::time_point deadline)
{
    for (;;) {
        // Identification only: whoever serves the pipe cannot act as this user.
        const HANDLE pipe = CreateFileW(OPENSSH_AGENT_PIPE.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT |
                                            SECURITY_IDENTIFICATION,
                                        nullptr);
        // Any error other than a busy pipe, such as no agent at all, is returned at once with its
        // last error left for the caller.
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY)
            return pipe;
        const DWORD left = left_ms(deadline);
        // WaitNamedPipeW blocks until an instance is free or the time left runs out; a free
        // instance sends the loop back to CreateFileW, where another client may take it first.
        if (left == 0 || !WaitNamedPipeW(OPENSSH_AGENT_PIPE.c_str(), left)) {
            SetLastError(ERROR_TIMEOUT);
            return INVALID_HANDLE_VALUE;
        }
    }
}

}  // namespace

bool openssh_agent_running()
{
    // Asks only whether the pipe exists: a missing pipe fails at once, a busy one after 1 ms
    // (0 would mean the pipe's default wait).
    return WaitNamedPipeW(OPENSSH_AGENT_PIPE.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

unsigned long ask_openssh_agent(const Bytes& request, Bytes& answer, unsigned timeout_ms)
{
    if (request.empty() || request.size() > MAX_MESSAGE)
        return ERROR_INVALID_PARAMETER;
    // One deadline covers opening, writing and reading together: with 3000 ms and 1000 ms spent
    // waiting on a busy pipe, both transfers share the remaining 2000 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    Handle pipe(open_pipe(deadline));
    if (!pipe.valid())
        return GetLastError();
    Bytes framed = length_prefix(request.size());
    framed.insert(framed.end(), request.begin(), request.end());
    if (const unsigned long failed =
            transfer(pipe.get(), false, framed.data(), DWORD(framed.size()), deadline))
        return failed;
    std::uint8_t prefix[4];
    if (const unsigned long failed = transfer(pipe.get(), true, prefix, sizeof prefix, deadline))
        return failed;
    const std::uint32_t length = read_length(prefix);
    // The length is checked before answer is sized, so a bad prefix cannot make it grow beyond
    // MAX_MESSAGE bytes.
    if (length == 0 || length > MAX_MESSAGE)
        return ERROR_INVALID_DATA;
    answer.assign(length, 0);
    return transfer(pipe.get(), true, answer.data(), length, deadline);
}

}  // namespace platform::windows::agent
