#pragma once

#include "platform/platform.h"
#include "ssh/host_key.h"

#include <libssh/libssh.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// One libssh session over a TCP connection this product opened itself, shared by the client
// and its channel. libssh sessions are not thread-safe, so every call on `session` is made
// with `mutex` held; nobody holds it while waiting, so a call from the GUI thread is never
// stuck behind the worker's wait for data.
struct SshSessionCore {
    using Clock = std::chrono::steady_clock;

    SshSessionCore() = default;
    SshSessionCore(const SshSessionCore&) = delete;
    SshSessionCore& operator=(const SshSessionCore&) = delete;
    ~SshSessionCore();

    // Opens the TCP connection (each address with `connect_timeout_ms`) and runs the SSH start
    // as a client up to the end of the key exchange, within `start_timeout_s`. Only the listed
    // host-key algorithms are offered. Called before the core is shared; fails with a text.
    void start(const QString& host, int port, int connect_timeout_ms, int start_timeout_s,
               const char* host_key_algorithms, const QString& username);
    // The SSH start alone, over the connection already in `socket` to `host` and `port`.
    void start_transport(const QString& host, int port, int start_timeout_s,
                         const char* host_key_algorithms, const QString& username);
    // The host key the server presented during the key exchange.
    HostKey server_host_key() const;
    // libssh's description of the last failure on the session.
    QString error_text() const;

    // With `mutex` held: ends the transport and closes the connection. Every channel of the
    // session is gone afterwards, and waiting readers are woken.
    void end();
    bool ended() const { return session == nullptr; }

    // With `mutex` held: marks traffic, and sends a keep-alive when there was none for the
    // keep-alive interval (libssh has no keep-alive of its own).
    void note_traffic() { last_traffic = Clock::now(); }
    void keep_alive_if_idle();

    // With `mutex` held by `lock`, in non-blocking mode: calls `step` until it no longer asks
    // to be called again and gives its result. Between calls the lock is let go, so a close
    // from another thread gets through; the session ending or the deadline passing fails,
    // naming `what`.
    int repeat_step(std::unique_lock<std::mutex>& lock, const std::function<int()>& step,
                    Clock::time_point deadline, const QString& what);

    std::mutex mutex;
    std::condition_variable woken;
    ssh_session session = nullptr;
    platform::TcpSocket socket = platform::INVALID_TCP_SOCKET;
    std::chrono::seconds keep_alive_interval{0};
    Clock::time_point last_traffic = Clock::now();
};
