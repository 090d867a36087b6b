/*
 * Stands in for platform::Ping: each host gets a scripted Answer (its own or the default), and
 * every run records the host, its time limit and how many runs overlap. run holds lock_ and waits
 * on changed_ in 10 ms steps, so a closed gate holds every run, a stop request ends a run early,
 * and hold_through_stop makes runs ignore stop while the gate is closed. PingReplacement installs
 * a ping for the platform on construction and removes it on destruction.
 */
#include "support/fake_ping.h"

#include <QElapsedTimer>

#include <chrono>

// A finished run with this output and exit code, returned once delay_ms has passed.
FakePing::Answer FakePing::replies(const QString& output, int exit_code, int delay_ms)
{
    Answer answer;
    answer.reply.outcome = platform::PingReply::Outcome::finished;
    answer.reply.exit_code = exit_code;
    answer.reply.output = output;
    answer.delay_ms = delay_ms;
    return answer;
}

// An outcome other than finished, with no delay and no output.
FakePing::Answer FakePing::fails(platform::PingReply::Outcome outcome)
{
    Answer answer;
    answer.reply.outcome = outcome;
    return answer;
}

// Waits the caller's whole time limit, then reports timed_out.
FakePing::Answer FakePing::hangs()
{
    Answer answer;
    answer.hang = true;
    return answer;
}

void FakePing::answer(const QString& host, const Answer& answer)
{
    const std::lock_guard<std::mutex> guard(lock_);
    // insert replaces any earlier answer for the same host.
    answers_.insert(host, answer);
}

void FakePing::answer_all(const Answer& answer)
{
    const std::lock_guard<std::mutex> guard(lock_);
    default_answer_ = answer;
}

void FakePing::close_gate()
{
    const std::lock_guard<std::mutex> guard(lock_);
    gate_closed_ = true;
}

void FakePing::open_gate()
{
    {
        const std::lock_guard<std::mutex> guard(lock_);
        gate_closed_ = false;
    }
    // Notifies after unlocking, so held runs see the open gate at once rather than at their next
    // 10 ms wake-up.
    changed_.notify_all();
}

void FakePing::hold_through_stop()
{
    const std::lock_guard<std::mutex> guard(lock_);
    deaf_to_stop_ = true;
}

FakePing::Answer FakePing::answer_for(const QString& host) const
{
    // Called by run with lock_ held; a host's own answer wins over the default.
    return answers_.value(host, default_answer_);
}

platform::PingReply FakePing::run(const QString& host, int time_limit_ms,
                                  const std::atomic<bool>& stop) const
{
    QElapsedTimer clock;
    clock.start();
    std::unique_lock<std::mutex> guard(lock_);
    hosts_.append(host);
    limits_.append(time_limit_ms);
    // Peak of overlapping runs: three runs waiting together leave most_ at 3 even after they end.
    most_ = std::max(most_, ++running_);
    changed_.notify_all();
    const Answer answer = answer_for(host);
    // A hang uses the caller's limit: with a 1000 ms limit it waits one second.
    const int wait_ms = answer.hang ? time_limit_ms : answer.delay_ms;
    bool stopped = false;
    // Waits in short steps so that a stop request is seen as a real ping run would see it.
    while ((gate_closed_ || clock.elapsed() < wait_ms) && !stopped) {
        changed_.wait_for(guard, std::chrono::milliseconds(10));
        // Stop is honoured unless hold_through_stop was called and the gate is still closed; once
        // the gate opens, a pending stop is seen on the next turn.
        stopped = stop.load() && !(deaf_to_stop_ && gate_closed_);
    }
    // running_ drops before any outcome is returned, so running() counts only runs still waiting.
    --running_;
    changed_.notify_all();
    // A stop wins over both a hang and a scripted reply.
    if (stopped) {
        platform::PingReply reply;
        reply.outcome = platform::PingReply::Outcome::stopped;
        return reply;
    }
    if (answer.hang) {
        platform::PingReply reply;
        reply.outcome = platform::PingReply::Outcome::timed_out;
        return reply;
    }
    return answer.reply;
}

QStringList FakePing::hosts() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return hosts_;
}

QList<int> FakePing::time_limits() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return limits_;
}

int FakePing::running() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return running_;
}

int FakePing::most_at_once() const
{
    const std::lock_guard<std::mutex> guard(lock_);
    return most_;
}

PingReplacement::PingReplacement(std::shared_ptr<const platform::Ping> ping)
{
    platform::testing::replace_ping(std::move(ping));
}

// Passing nullptr removes the fake again when the replacement goes out of scope.
PingReplacement::~PingReplacement() { platform::testing::replace_ping(nullptr); }
