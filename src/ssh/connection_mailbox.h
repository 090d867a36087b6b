#pragma once

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

// What the GUI thread hands to a connection thread, which alone talks to the SSH session: text
// for the shell and size changes, in the order they came, and the news that the terminal has
// taken a piece of output. The connection thread reads only while little of its output is still
// on the way to the terminal, so a flood waits in the server's SSH window instead of in memory.
class ConnectionMailbox {
public:
    // How much output, in UTF-16 units, may be on its way to the terminal; about one frame of a
    // flood, so that a Ctrl+C is seen after at most this much more.
    static constexpr int64_t MAX_IN_FLIGHT = 256 * 1024;

    struct TerminalSize {
        int columns = 0;
        int rows = 0;
    };
    // Everything posted since the last take.
    struct Work {
        std::deque<QByteArray> texts;
        std::optional<TerminalSize> size;
    };

    // Posts are taken from open() on until close(); before and after they are dropped.
    void open();
    // Returns the texts that were posted but never taken.
    std::deque<QByteArray> close();

    // Any thread: each call wakes a waiting connection thread.
    void post_text(const QByteArray& text);
    void post_size(int columns, int rows);
    void output_taken(int64_t units);
    void wake();

    // The connection thread.
    Work take();
    void output_sent(int64_t units) { in_flight_ += units; }
    bool has_room() const { return in_flight_ < MAX_IN_FLIGHT; }
    // Until something is posted, output is taken, wake() is called or the time is up.
    void wait(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    bool open_ = false;
    bool woken_ = false;
    std::deque<QByteArray> texts_;
    std::optional<TerminalSize> size_;
    std::atomic<int64_t> in_flight_{0};
};
