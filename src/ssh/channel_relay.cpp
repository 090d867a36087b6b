/*
 * Relays one channel and one socket for its pump. Each serve() runs under the session's lock and
 * moves up to PIECES_PER_TURN pieces each way. It passes on an end of stream once the data before
 * it has been written, and marks the relay finished when both halves are closed or either side
 * fails. Each direction has a buffer and a cursor, and a new piece is read only once the cursor
 * reaches the end of the buffer. watch() asks for socket readiness to match that rule.
 */
#include "ssh/channel_relay.h"

#include "ssh/ssh_session_core.h"

namespace {

// Pieces moved each way in one turn before the pump looks at its other servants.
const int PIECES_PER_TURN = 16;

}  // namespace

ChannelRelay::ChannelRelay(std::shared_ptr<SshSessionCore> core, ssh_channel_struct* channel,
                           platform::TcpSocket socket)
    : core_(std::move(core)), channel_(channel), socket_(socket)
{
}

ChannelRelay::~ChannelRelay()
{
    // The socket is closed outside the lock. The channel is touched only while holding the
    // session's mutex.
    platform::stream_sockets().close(socket_);
    const std::lock_guard<std::mutex> lock(core_->mutex);
    // An ended session has freed its channels already.
    if (!core_->ended()) {
        ssh_channel_close(channel_);
        ssh_channel_free(channel_);
    }
}

bool ChannelRelay::serve()
{
    // A finished relay reports no movement, and alive() lets the pump drop it.
    if (finished_)
        return false;
    const std::lock_guard<std::mutex> lock(core_->mutex);
    // An ended session, or an error when polling the channel, ends the relay at once. It returns
    // true so the pump's turn sweeps it without waiting.
    if (core_->ended() || ssh_channel_poll(channel_, 1) == SSH_ERROR) {
        finished_ = true;
        return true;
    }
    bool moved = channel_to_socket();
    // The call comes first so that socket to channel is served even when channel to socket already
    // moved something.
    moved = socket_to_channel() || moved;
    // The socket's sending half is shut only once every byte read from the channel before its end
    // has been sent.
    if (channel_ended_ && to_socket_at_ == to_socket_.size() && !socket_shut_) {
        platform::stream_sockets().shut_down_sending(socket_);
        socket_shut_ = true;
        moved = true;
    }
    // EOF goes to the channel only after all data received from the socket has been written to it.
    if (socket_ended_ && to_channel_at_ == to_channel_.size() && !channel_eof_sent_) {
        ssh_channel_send_eof(channel_);
        channel_eof_sent_ = true;
        moved = true;
    }
    const bool nothing_left = to_socket_at_ == to_socket_.size();
    // The relay is finished when both ends of stream have been passed on. It is also finished when
    // the channel is closed and the socket has nothing left to send; anything still bound for the
    // channel is then dropped.
    if ((socket_shut_ && channel_eof_sent_) || (ssh_channel_is_closed(channel_) && nothing_left))
        finished_ = true;
    if (moved)
        core_->note_traffic();
    // A relay that just finished returns true even if nothing moved, so the pump serves again and
    // removes it.
    return moved || finished_;
}

bool ChannelRelay::channel_to_socket()
{
    const platform::StreamSockets& sockets = platform::stream_sockets();
    bool moved = false;
    for (int piece = 0; piece < PIECES_PER_TURN && !finished_; ++piece) {
        // A new read happens only when the last piece is fully sent. This is what holds back a
        // fast server.
        if (to_socket_at_ == to_socket_.size() && !channel_ended_) {
            to_socket_.resize(CHUNK);
            const int got = ssh_channel_read_nonblocking(channel_, to_socket_.data(), CHUNK, 0);
            // A negative code becomes an empty buffer. For example, SSH_AGAIN or 0 leaves size 0,
            // and the check below then stops the loop.
            to_socket_.resize(got > 0 ? got : 0);
            to_socket_at_ = 0;
            if (got == SSH_ERROR) {
                finished_ = true;
                break;
            }
            // End of stream shows either as SSH_EOF or as a read of 0 while the channel's EOF flag
            // is set.
            if (got == SSH_EOF || (got == 0 && ssh_channel_is_eof(channel_)))
                channel_ended_ = true;
        }
        if (to_socket_at_ == to_socket_.size())
            break;
        const long sent = sockets.send(socket_, to_socket_.constData() + to_socket_at_,
                                       to_socket_.size() - to_socket_at_);
        if (sent == platform::StreamSockets::FAILED) {
            finished_ = true;
            break;
        }
        // Zero, or a negative result other than FAILED, means the socket cannot take more now.
        // watch() then asks for writability.
        if (sent <= 0)
            break;
        to_socket_at_ += int(sent);
        moved = true;
    }
    return moved;
}

bool ChannelRelay::socket_to_channel()
{
    const platform::StreamSockets& sockets = platform::stream_sockets();
    bool moved = false;
    for (int piece = 0; piece < PIECES_PER_TURN && !finished_; ++piece) {
        if (to_channel_at_ == to_channel_.size() && !socket_ended_) {
            to_channel_.resize(CHUNK);
            const long got = sockets.receive(socket_, to_channel_.data(), CHUNK);
            to_channel_.resize(got > 0 ? int(got) : 0);
            to_channel_at_ = 0;
            if (got == platform::StreamSockets::FAILED) {
                finished_ = true;
                break;
            }
            // Zero from receive is the peer's end of stream. It counts as movement so the EOF step
            // in serve() runs this turn.
            if (got == 0) {
                socket_ended_ = true;
                moved = true;
            }
        }
        if (to_channel_at_ == to_channel_.size())
            break;
        // Takes what the channel's window has room for; the rest waits for the server.
        const int written = ssh_channel_write(channel_, to_channel_.constData() + to_channel_at_,
                                              uint32_t(to_channel_.size() - to_channel_at_));
        if (written == SSH_ERROR) {
            finished_ = true;
            break;
        }
        // Zero means the channel's window is full. The piece waits, and no more is read from the
        // socket.
        if (written <= 0)
            break;
        to_channel_at_ += written;
        moved = true;
    }
    return moved;
}

void ChannelRelay::watch(std::vector<platform::StreamSockets::Watch>& watches) const
{
    if (finished_)
        return;
    platform::StreamSockets::Watch watch;
    watch.socket = socket_;
    // Readability is wanted only when the buffer toward the channel is empty, matching the refill
    // rule, so a full buffer does not wake the pump. Readiness on the channel side comes from the
    // session's own socket watch.
    watch.want_read = to_channel_at_ == to_channel_.size() && !socket_ended_;
    watch.want_write = to_socket_at_ < to_socket_.size();
    if (watch.want_read || watch.want_write)
        watches.push_back(watch);
}
