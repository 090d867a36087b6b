#pragma once

#include <QByteArray>

#include <chrono>
#include <memory>

struct SshSessionCore;
struct ssh_channel_struct;

// What the server said about the end of the remote program, recorded as libssh takes in the
// messages. Installed on the channel as soon as it exists, so no message can pass unseen; read
// and written only with the session's mutex held.
class SshChannelEvents {
public:
    explicit SshChannelEvents(ssh_channel_struct* channel);
    ~SshChannelEvents();
    SshChannelEvents(const SshChannelEvents&) = delete;
    SshChannelEvents& operator=(const SshChannelEvents&) = delete;

    // The server sent the program's exit status or the signal that ended it.
    bool exit_reported = false;

private:
    // libssh's callback table (ssh_channel_callbacks_struct), kept beside the flags it sets.
    struct Table;
    std::unique_ptr<Table> table_;
};

// An interactive channel of an SshClient. Every call is safe from any thread while another
// thread polls and reads: the calls are serialised on the session, and only wait_for_data waits
// for the server while holding it, for as long as its caller allows.
class SshChannel {
public:
    SshChannel(std::shared_ptr<SshSessionCore> core, ssh_channel_struct* channel,
               std::unique_ptr<SshChannelEvents> events);
    ~SshChannel();
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // True once no more data can come and none is left to read. Answers at once.
    bool closed();
    // True when a read would give data at once. Fails when the connection failed.
    bool data_ready();
    // The same, waiting up to `timeout` for data to arrive. Meanwhile whatever else the server
    // sends is taken in (such as room to write more) and written data still queued goes out.
    bool wait_for_data(std::chrono::milliseconds timeout);
    // The bytes available, at most `max_bytes`; waits for some when there are none yet. Gives
    // nothing at the end of the stream and when the channel or its client is closed meanwhile.
    QByteArray read(int max_bytes = 32768);
    // Writes as many bytes as the channel takes at once and gives their number; never waits.
    int write(const QByteArray& data);
    // Asks the server to change the pseudo-terminal's size.
    void resize(int columns, int rows);
    // Closes the channel; a read in progress returns. Never fails.
    void close();
    // After the stream ended: whether the remote program ended by itself, the server telling
    // its exit status or signal, rather than the connection going away under it. Waits up to
    // `wait` for that word to arrive behind the end of the stream.
    bool exit_reported(std::chrono::milliseconds wait);

private:
    bool gone() const;
    bool has_unread() const;
    QByteArray take(int max_bytes);

    std::shared_ptr<SshSessionCore> core_;
    // Guarded by the core's mutex; null once closed.
    ssh_channel_struct* channel_;
    std::unique_ptr<SshChannelEvents> events_;
};
