#include "terminal/terminal_engine.h"

#include <algorithm>

namespace {

// Output is parsed in slices of this size, so that the GUI thread never waits for the lock longer
// than one slice takes (well under a millisecond).
constexpr size_t SLICE = 8192;

}  // namespace

TerminalEngine::TerminalEngine(std::unique_ptr<TerminalScreen> screen) : screen_(std::move(screen)) {}

void TerminalEngine::feed(const char* data, size_t size, bool notify)
{
    if (!screen_)
        return;
    for (size_t done = 0; done < size;) {
        const size_t slice = std::min(SLICE, size - done);
        const std::lock_guard<std::recursive_mutex> held(mutex_);
        screen_->feed(data + done, slice);
        done += slice;
        if (notify && !frame_due_.exchange(true, std::memory_order_relaxed) && listener_)
            listener_();
    }
}

void TerminalEngine::set_listener(Listener listener)
{
    const std::lock_guard<std::recursive_mutex> held(mutex_);
    listener_ = std::move(listener);
}

void TerminalPort::feed(const char* data, size_t size)
{
    const std::lock_guard<std::mutex> held(mutex_);
    if (engine_)
        engine_->feed(data, size, true);
}

void TerminalPort::close()
{
    const std::lock_guard<std::mutex> held(mutex_);
    engine_.reset();
}
