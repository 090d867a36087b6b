#include "ssh/ssh_channel.h"

#include "common/failure.h"
#include "ssh/ssh_session_core.h"

#include <libssh/callbacks.h>

#include <utility>

namespace {

// How long a read that found nothing waits before it looks again; a close wakes it earlier.
const std::chrono::milliseconds READ_PAUSE(10);
// libssh takes in only a few kilobytes of the connection per look, less than one packet of a
// fast stream; this many looks take in a whole packet that has already arrived.
const int LOOKS_PER_TEST = 16;

// How long a look for the end of the remote program waits for the server between two looks.
const std::chrono::milliseconds EXIT_PAUSE(10);

}  // namespace

struct SshChannelEvents::Table {
    ssh_channel_callbacks_struct callbacks{};
};

SshChannelEvents::SshChannelEvents(ssh_channel_struct* channel) : table_(std::make_unique<Table>())
{
    ssh_channel_callbacks_struct& callbacks = table_->callbacks;
    ssh_callbacks_init(&callbacks);
    callbacks.userdata = this;
    callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int, void* events) {
        static_cast<SshChannelEvents*>(events)->exit_reported = true;
    };
    callbacks.channel_exit_signal_function = [](ssh_session, ssh_channel, const char*, int, const char*,
                                                const char*, void* events) {
        static_cast<SshChannelEvents*>(events)->exit_reported = true;
    };
    // Without a data callback libssh keeps the data for the reads, as before.
    ssh_add_channel_callbacks(channel, &callbacks);
}

SshChannelEvents::~SshChannelEvents() = default;

SshChannel::SshChannel(std::shared_ptr<SshSessionCore> core, ssh_channel_struct* channel,
                       std::unique_ptr<SshChannelEvents> events)
    : core_(std::move(core)), channel_(channel), events_(std::move(events))
{
}

SshChannel::~SshChannel() { close(); }

bool SshChannel::gone() const { return !channel_ || core_->ended(); }

bool SshChannel::has_unread() const
{
    return ssh_channel_poll(channel_, 0) > 0 || ssh_channel_poll(channel_, 1) > 0;
}

bool SshChannel::closed()
{
    const std::lock_guard<std::mutex> lock(core_->mutex);
    if (gone())
        return true;
    // A failed connection is left for data_ready and read to report.
    if (ssh_get_status(core_->session) & SSH_CLOSED_ERROR)
        return false;
    return (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) && !has_unread();
}

bool SshChannel::data_ready() { return wait_for_data(std::chrono::milliseconds(0)); }

bool SshChannel::wait_for_data(std::chrono::milliseconds timeout)
{
    const std::lock_guard<std::mutex> lock(core_->mutex);
    if (gone())
        return false;
    core_->keep_alive_if_idle();
    for (int look = 0; look < LOOKS_PER_TEST; ++look) {
        for (const int stream : {0, 1}) {
            const int available = ssh_channel_poll(channel_, stream);
            if (available == SSH_ERROR)
                throw Failure(core_->error_text());
            if (available > 0)
                return true;
        }
    }
    if (timeout.count() <= 0)
        return false;
    // With a pseudo-terminal the server sends everything as standard output.
    const int available = ssh_channel_poll_timeout(channel_, static_cast<int>(timeout.count()), 0);
    if (available == SSH_ERROR)
        throw Failure(core_->error_text());
    return available > 0 || ssh_channel_poll(channel_, 1) > 0;
}

QByteArray SshChannel::take(int max_bytes)
{
    // Everything that has arrived, up to max_bytes: a packet comes in through several looks,
    // and fewer, larger pieces cost less on their way to the screen.
    QByteArray data(max_bytes, Qt::Uninitialized);
    int filled = 0;
    bool more = true;
    while (more && filled < max_bytes) {
        more = false;
        // With a pseudo-terminal the server sends everything as standard output; whatever
        // comes as standard error is shown too rather than left to fill the channel's window.
        for (const int stream : {0, 1}) {
            const int count = ssh_channel_read_nonblocking(channel_, data.data() + filled,
                                                           uint32_t(max_bytes - filled), stream);
            if (count == SSH_ERROR)
                throw Failure(core_->error_text());
            if (count > 0) {
                filled += count;
                more = true;
                break;
            }
        }
    }
    if (filled == 0)
        return {};
    data.truncate(filled);
    core_->note_traffic();
    return data;
}

QByteArray SshChannel::read(int max_bytes)
{
    if (max_bytes <= 0)
        return {};
    std::unique_lock<std::mutex> lock(core_->mutex);
    for (;;) {
        if (gone())
            return {};
        core_->keep_alive_if_idle();
        const QByteArray data = take(max_bytes);
        if (!data.isEmpty())
            return data;
        if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_))
            return {};
        core_->woken.wait_for(lock, READ_PAUSE);
    }
}

int SshChannel::write(const QByteArray& data)
{
    const std::lock_guard<std::mutex> lock(core_->mutex);
    if (gone() || ssh_channel_is_closed(channel_))
        throw Failure("The SSH channel is closed");
    const int written = ssh_channel_write(channel_, data.constData(), uint32_t(data.size()));
    if (written == SSH_ERROR)
        throw Failure(core_->error_text());
    if (written > 0)
        core_->note_traffic();
    return written;
}

void SshChannel::resize(int columns, int rows)
{
    const std::lock_guard<std::mutex> lock(core_->mutex);
    if (gone() || ssh_channel_is_closed(channel_))
        throw Failure("The SSH channel is closed");
    if (ssh_channel_change_pty_size(channel_, columns, rows) == SSH_ERROR)
        throw Failure(core_->error_text());
    core_->note_traffic();
}

bool SshChannel::exit_reported(std::chrono::milliseconds wait)
{
    const auto deadline = SshSessionCore::Clock::now() + wait;
    std::unique_lock<std::mutex> lock(core_->mutex);
    for (;;) {
        if (events_->exit_reported)
            return true;
        if (gone() || (ssh_get_status(core_->session) & SSH_CLOSED_ERROR) || ssh_channel_is_closed(channel_))
            return false;
        if (SshSessionCore::Clock::now() >= deadline)
            return false;
        // Takes in what has arrived, without waiting: the session is non-blocking.
        ssh_channel_get_exit_status(channel_);
        if (!events_->exit_reported)
            core_->woken.wait_for(lock, EXIT_PAUSE);
    }
}

void SshChannel::close()
{
    const std::lock_guard<std::mutex> lock(core_->mutex);
    if (!gone()) {
        ssh_channel_close(channel_);
        ssh_channel_free(channel_);
    }
    channel_ = nullptr;
    core_->woken.notify_all();
}
