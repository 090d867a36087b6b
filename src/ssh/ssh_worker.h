#pragma once

#include "profiles/connection.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

class SshChannel;
class SshClient;

// One SSH connection attempt on a thread of its own: connect, check the host key against the
// product's known_hosts, log in, open a shell and stream its output until the shell closes or
// the view stops it. It reports only through its signals; the view reaches it through send,
// resize_terminal and stop, which run on the GUI thread while run() works. It must never be
// destroyed while run() works: its owner deletes it only once the thread has finished.
class SshWorker : public QThread {
    Q_OBJECT
public:
    static constexpr int COLUMNS = 120;
    static constexpr int ROWS = 36;
    static constexpr int READ_SIZE = 32768;
    static constexpr int IDLE_SLEEP_MS = 20;
    // How long send waits for a server that takes none of a paste before it gives the rest up.
    static constexpr int SEND_STALL_MS = 5000;

    // The profile is copied: the GUI thread may change the shared record while run() reads it.
    SshWorker(const Connection& c, const QString& secret);

    void send(const QString& data);
    void resize_terminal(int columns, int rows);
    void stop();

    const Connection conn;
    // Touched only by the worker's thread once run() has started.
    QString secret;

signals:
    void output(const QString& text);
    void state(const QString& text);

protected:
    void run() override;

private:
    void connect_and_read(const std::shared_ptr<SshClient>& made);
    void read_loop(SshChannel& shell);
    std::shared_ptr<SshChannel> current_channel();
    std::shared_ptr<SshClient> current_client();

    std::atomic<bool> stopping{false};
    // Each set once by the worker's thread. The GUI thread takes copies under the lock, which
    // guards only the handles, and makes its SSH calls without it.
    std::mutex handles_mutex_;
    std::shared_ptr<SshChannel> channel;
    std::shared_ptr<SshClient> client;
};
