/*
 * Drives the servants and sessions of one connection thread. serve_all() serves every servant,
 * then removes those no longer alive. When nothing moved, turn() gathers socket watches from live
 * sessions and from servants, waits for the first one to be ready, and serves again. Sessions are
 * held by weak pointers, so the pump never keeps an ended session alive.
 */
#include "ssh/connection_pump.h"

#include "ssh/ssh_session_core.h"

#include <algorithm>

void ConnectionPump::add(std::unique_ptr<Servant> servant) { servants_.push_back(std::move(servant)); }

void ConnectionPump::watch_session(std::shared_ptr<SshSessionCore> core)
{
    // Duplicates are found by locking each entry. Expired entries are skipped here but are not
    // removed.
    for (const std::weak_ptr<SshSessionCore>& watched : sessions_) {
        if (watched.lock() == core)
            return;
    }
    sessions_.push_back(core);
}

bool ConnectionPump::serve_all()
{
    bool moved = false;
    // A servant may add others (a listener its connections) while being served.
    for (std::size_t i = 0; i < servants_.size(); ++i)
        moved = servants_[i]->serve() || moved;
    // Erasing destroys the finished servants, which closes their sockets and channels. That counts
    // as movement, so the turn does not wait.
    const auto finished = std::remove_if(servants_.begin(), servants_.end(),
                                         [](const std::unique_ptr<Servant>& s) { return !s->alive(); });
    if (finished != servants_.end()) {
        servants_.erase(finished, servants_.end());
        moved = true;
    }
    return moved;
}

void ConnectionPump::turn(std::chrono::milliseconds timeout)
{
    // When something moved, the turn returns without waiting so the caller can act on it first.
    if (serve_all())
        return;
    std::vector<platform::StreamSockets::Watch> watches;
    for (const std::weak_ptr<SshSessionCore>& weak : sessions_) {
        const std::shared_ptr<SshSessionCore> core = weak.lock();
        if (!core)
            continue;
        const std::lock_guard<std::mutex> lock(core->mutex);
        if (core->ended())
            continue;
        // A jump host's session carries no channel of its own that would send keep-alives.
        core->keep_alive_if_idle();
        platform::StreamSockets::Watch watch;
        watch.socket = core->socket;
        watch.want_read = true;
        // Writability is wanted only while libssh holds output back, so an idle session does not
        // wake the wait.
        watch.want_write = (ssh_get_poll_flags(core->session) & SSH_WRITE_PENDING) != 0;
        watches.push_back(watch);
    }
    for (const std::unique_ptr<Servant>& servant : servants_)
        servant->watch(watches);
    // For example, a 100 ms timeout waits 5 ms, and a negative timeout is clamped to 0.
    const auto wait = std::min(timeout, MAX_WAIT);
    platform::stream_sockets().wait(watches, int(std::max<long long>(0, wait.count())));
    serve_all();
}

void ConnectionPump::clear()
{
    servants_.clear();
    sessions_.clear();
}
