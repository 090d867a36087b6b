#pragma once

#include "terminal/terminal_screen.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

// The emulator of one terminal, shared by the thread that reads the shell's output, which feeds
// it, and the GUI thread, which copies the changed rows out of it at most once a frame. Everyone
// reads or changes the screen only while holding lock(); the feeding thread holds it for one
// slice of output at a time, the GUI thread while it copies rows, never while it paints.
class TerminalEngine {
public:
    // Tells, on the feeding thread, that output came since the GUI last took a frame; called once
    // until take_frame(), so a flood queues at most one word to the GUI however fast it comes.
    using Listener = std::function<void()>;

    // Null when the emulator could not be made: the terminal then shows plain text.
    explicit TerminalEngine(std::unique_ptr<TerminalScreen> screen);

    TerminalScreen* screen() const { return screen_.get(); }
    // Recursive, so that the widget's readers may call each other while holding it.
    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock<std::recursive_mutex>(mutex_); }

    // Any thread: parses output. `notify` tells the listener unless a frame is already due.
    void feed(const char* data, size_t size, bool notify);
    void set_listener(Listener listener);
    // The GUI thread, under lock(), as it copies a frame: output from now on tells anew.
    void take_frame() { frame_due_.store(false, std::memory_order_relaxed); }

private:
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<TerminalScreen> screen_;
    Listener listener_;
    std::atomic<bool> frame_due_{false};
};

// The way one connection's output reaches a terminal from the connection's own thread. The
// terminal closes the port it gave an earlier connection, whose late output is then dropped.
class TerminalPort {
public:
    explicit TerminalPort(std::shared_ptr<TerminalEngine> engine) : engine_(std::move(engine)) {}

    // The connection's thread: the shell's output as it came, UTF-8 cut anywhere.
    void feed(const char* data, size_t size);
    void close();

private:
    std::mutex mutex_;
    std::shared_ptr<TerminalEngine> engine_;
};
