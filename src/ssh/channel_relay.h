#pragma once

#include "ssh/connection_pump.h"

#include <QByteArray>

#include <memory>

struct SshSessionCore;
struct ssh_channel_struct;

// Copies bytes both ways between a socket of ours and an SSH channel, on the connection thread,
// as a servant of its pump: a jump host's bridge, or one forwarded connection of a tunnel. Each
// way holds at most one piece of CHUNK bytes and reads the next only once that piece is written,
// so a slow reader on either side stops the other: the socket's peer through TCP, the server
// through the channel's window, which is not opened again while its data waits here. Ends of
// stream are passed on; when both ways have ended, or either side fails, both are closed.
class ChannelRelay : public ConnectionPump::Servant {
public:
    static constexpr int CHUNK = 64 * 1024;

    // Takes the open channel and the socket; both are closed when the relay goes.
    ChannelRelay(std::shared_ptr<SshSessionCore> core, ssh_channel_struct* channel,
                 platform::TcpSocket socket);
    ~ChannelRelay() override;
    ChannelRelay(const ChannelRelay&) = delete;
    ChannelRelay& operator=(const ChannelRelay&) = delete;

    bool serve() override;
    void watch(std::vector<platform::StreamSockets::Watch>& watches) const override;
    bool alive() const override { return !finished_; }

private:
    bool channel_to_socket();
    bool socket_to_channel();

    std::shared_ptr<SshSessionCore> core_;
    ssh_channel_struct* channel_;
    platform::TcpSocket socket_;
    // What came from the channel and is not yet sent to the socket, from `to_socket_at_` on.
    QByteArray to_socket_;
    int to_socket_at_ = 0;
    QByteArray to_channel_;
    int to_channel_at_ = 0;
    bool channel_ended_ = false;
    bool socket_shut_ = false;
    bool socket_ended_ = false;
    bool channel_eof_sent_ = false;
    bool finished_ = false;
};
