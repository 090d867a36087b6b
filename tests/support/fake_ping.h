#pragma once

#include "platform/ping.h"

#include <QHash>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

// A ping that answers as a test tells it, per host: a reply after a delay, a failure, or
// silence until the time limit. Records every call and how many ran at once; can hold every
// call at a gate until the test opens it. Its lock is a standard mutex, whose hand-overs
// ThreadSanitizer sees (Qt's own locks are not built for it).
class FakePing : public platform::Ping {
public:
    struct Answer {
        platform::PingReply reply;
        int delay_ms = 0;
        bool hang = false;  // say nothing until the time limit, then count as timed out
    };

    static Answer replies(const QString& output, int exit_code = 0, int delay_ms = 0);
    static Answer fails(platform::PingReply::Outcome outcome);
    static Answer hangs();

    void answer(const QString& host, const Answer& answer);
    void answer_all(const Answer& answer);
    void close_gate();
    void open_gate();
    // Calls held at the gate stay there even when their sweep asks them to stop, as a check
    // stuck in the system would.
    void hold_through_stop();

    platform::PingReply run(const QString& host, int time_limit_ms,
                            const std::atomic<bool>& stop) const override;

    QStringList hosts() const;
    QList<int> time_limits() const;
    int running() const;
    int most_at_once() const;

private:
    Answer answer_for(const QString& host) const;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    QHash<QString, Answer> answers_;
    Answer default_answer_ = replies("Reply from 127.0.0.1: bytes=32 time=5ms TTL=64");
    bool gate_closed_ = false;
    bool deaf_to_stop_ = false;
    mutable QStringList hosts_;
    mutable QList<int> limits_;
    mutable int running_ = 0;
    mutable int most_ = 0;
};

// Puts a ping in place of the backend's for the life of the object.
class PingReplacement {
public:
    explicit PingReplacement(std::shared_ptr<const platform::Ping> ping);
    ~PingReplacement();
    PingReplacement(const PingReplacement&) = delete;
    PingReplacement& operator=(const PingReplacement&) = delete;
};
