#pragma once

#include "profiles/jump_hosts.h"
#include "ssh/login_questions.h"

#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// A port on 127.0.0.1 that reaches a server through its jump hosts, for a program that makes
// its own connection to it (the Remote Desktop client). The hops are connected on a thread of
// its own, as an SSH session's are, asking the user through questions() where they need to;
// every connection to the port is then forwarded through the last hop to the server, until
// stop(). Its owner deletes it only once the thread has finished.
class JumpTunnelWorker : public QThread {
    Q_OBJECT
public:
    JumpTunnelWorker(std::vector<JumpHop> hops, const QString& host, int port);
    ~JumpTunnelWorker() override;

    // Any thread: ends the forwarding and the connections to the hops within a turn of the pump.
    void stop();
    const std::shared_ptr<LoginQuestions>& questions() const { return questions_; }

signals:
    void ready(int loopback_port);
    void failed(const QString& text);
    void question_posted();

protected:
    void run() override;

private:
    void connect_and_forward();

    const std::vector<JumpHop> hops_;
    const QString host_;
    const int port_;
    const std::shared_ptr<LoginQuestions> questions_ = std::make_shared<LoginQuestions>();
    std::atomic<bool> stopping_{false};
    // Held by run() from start to end, as in SshWorker: the destructor takes it again.
    std::mutex running_;
};
