/*
 * Passes work between threads under one mutex. Any thread posts text, a size or a wake-up: it sets
 * woken_ and notifies the condition variable. The connection thread waits with wait(), then swaps
 * everything out with take(). Posts count only between open() and close(). The in-flight output
 * count is atomic and kept outside the mutex; output_sent() raises it and output_taken() lowers
 * it.
 */
#include "ssh/connection_mailbox.h"

#include <utility>

void ConnectionMailbox::open()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
}

std::deque<QByteArray> ConnectionMailbox::close()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    // A pending size is dropped on close. Pending texts are handed back to the caller.
    size_.reset();
    return std::exchange(texts_, {});
}

void ConnectionMailbox::post_text(const QByteArray& text)
{
    // Empty text is dropped without waking the thread.
    if (text.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!open_)
            return;
        texts_.push_back(text);
        woken_ = true;
    }
    posted_.notify_one();
}

void ConnectionMailbox::post_size(int columns, int rows)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Only the newest size matters to the server. One posted while the shell is still being
        // opened is kept for it: the terminal is sized before it connects.
        size_ = TerminalSize{columns, rows};
        woken_ = true;
    }
    posted_.notify_one();
}

void ConnectionMailbox::output_taken(int64_t units)
{
    // The count changes outside the lock. The wake that follows lets a thread that stopped for
    // lack of room check has_room() again.
    in_flight_ -= units;
    wake();
}

void ConnectionMailbox::wake()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    posted_.notify_one();
}

ConnectionMailbox::Work ConnectionMailbox::take()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    Work work;
    work.texts.swap(texts_);
    // The size is handed over once. The next take has none unless another size is posted.
    work.size = std::exchange(size_, std::nullopt);
    // The flag is cleared so that a wait after this take does not return at once for posts already
    // taken.
    woken_ = false;
    return work;
}

void ConnectionMailbox::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wake-ups and a notify sent before the wait began, since woken_
    // stays set until it is read here.
    posted_.wait_for(lock, timeout, [this] { return woken_; });
    woken_ = false;
}
