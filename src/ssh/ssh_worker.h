#pragma once

#include "profiles/jump_hosts.h"
#include "ssh/connection_mailbox.h"
#include "ssh/locale_environment.h"
#include "ssh/login_questions.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

class ConnectionPump;
class JumpChain;
class SshChannel;
class SshClient;
class TerminalPort;
class TunnelSet;

// One SSH connection attempt on a thread of its own: connect, check the host key against the
// product's known_hosts, log in, open a shell and stream its output until the shell closes or
// the view stops it. It reports only through its signals; the view reaches it through send,
// resize_terminal and stop, which run on the GUI thread while run() works and only leave word
// for it: every call on the SSH session is made by the worker's own thread, so the GUI thread
// never waits on the network. It must never be destroyed while run() works: its owner deletes
// it only once the thread has finished.
class SshWorker : public QThread {
    Q_OBJECT
public:
    static constexpr int COLUMNS = 120;
    static constexpr int ROWS = 36;
    static constexpr int READ_SIZE = 32768;
    // How long the thread waits for the server before it looks again at what the GUI thread
    // left for it; a keystroke waits at most this long.
    static constexpr int IDLE_WAIT_MS = 5;
    // How long the end of the stream may wait for the server's word on how the shell ended.
    static constexpr int EXIT_WAIT_MS = 1000;

    // How an attempt ended, known once the thread has finished.
    enum class End {
        STOPPED,           // the view stopped it
        FAILED,            // it never got a shell: the host key, the network, a key file, ...
        PASSWORD_REFUSED,  // the server said no to the password
        SHELL_ENDED,       // the shell ended by itself (exit, logout) and the server said so
        CONNECTION_LOST,   // the connection went away under a live shell
    };

    // The profile is copied: the GUI thread may change the shared record while run() reads it.
    SshWorker(const Connection& c, const QString& secret);
    ~SshWorker() override;

    void send(const QString& data);
    void resize_terminal(int columns, int rows);
    void stop();
    // Meaningful once the thread has finished.
    End end() const { return end_; }

    // The jump hosts the connection goes through, the first hop first; set before start().
    // Through jump hosts every host key is checked on the connection thread, which asks the
    // user through questions() about a key seen for the first time.
    void set_jump_hosts(std::vector<JumpHop> hops) { hops_ = std::move(hops); }
    // The terminal the shell's output goes to, parsed on this worker's thread; set before
    // start(). Without one the output comes as the output signal, decoded, and the worker reads
    // on only as the receiver takes it.
    void set_terminal(std::shared_ptr<TerminalPort> port) { terminal_ = std::move(port); }
    // What the connection thread asks while it connects; question_posted tells of each.
    const std::shared_ptr<LoginQuestions>& questions() const { return questions_; }

    const Connection conn;
    // The locale sent with the shell request, taken from this program's environment when the
    // worker is made.
    const ShellEnvironment locale;
    // Touched only by the worker's thread once run() has started.
    QString secret;

signals:
    void output(const QString& text);
    void state(const QString& text);
    // Text handed to send was not all written: the session ended first. `sent` counts the bytes
    // of those texts that went out.
    void paste_interrupted(qint64 sent, qint64 total);
    // A question waits in questions() for the GUI thread to answer.
    void question_posted();
    // How the session's tunnels stand, one line each; and a tunnel that could not be opened.
    void tunnels_changed(const QStringList& lines);
    void tunnel_failed(const QString& text);

protected:
    void run() override;

private:
    void connect_and_serve(SshClient& client);
    // Serves the shell until it ends and tells how it ended.
    End serve_to_the_end(SshChannel& shell);
    void serve(SshChannel& shell);
    End end_of_failed_attempt(const std::exception_ptr& failure) const;
    bool write_posted(SshChannel& shell);
    void report_unsent();
    // Jump hosts and tunnels (ssh_worker_route.cpp).
    void connect_client(SshClient& client);
    void open_tunnels(SshClient& client);
    void wait_idle(std::chrono::milliseconds timeout);
    void end_route();

    std::atomic<bool> stopping{false};
    std::atomic<End> end_{End::FAILED};
    // Held by run() from start to end. Qt's own hand-over at a thread's end is invisible to
    // ThreadSanitizer, which does see this lock taken again by the destructor.
    std::mutex running_;
    ConnectionMailbox mailbox_;
    // The worker's thread only: texts taken from the mailbox and not yet written whole, and how
    // much of the first one is written.
    std::deque<QByteArray> unsent_;
    int front_written_ = 0;
    bool writing_failed_ = false;
    std::vector<JumpHop> hops_;
    std::shared_ptr<TerminalPort> terminal_;
    const std::shared_ptr<LoginQuestions> questions_ = std::make_shared<LoginQuestions>();
    // The worker's thread only: the pump that serves the jump host bridges and the tunnels,
    // when there are any.
    std::unique_ptr<ConnectionPump> pump_;
    std::unique_ptr<JumpChain> chain_;
    std::unique_ptr<TunnelSet> tunnels_;
};
