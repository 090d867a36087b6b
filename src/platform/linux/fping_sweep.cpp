/*
 * Pings a whole list of hosts with one fping process. The sweep's constructor filters and
 * deduplicates the hosts, writes them to fping's standard input, and starts a thread that streams
 * its output. take_output splits the output into lines, parses each reply, and records the first
 * round trip per host in a map shared under a mutex, notifying a condition variable. Each run()
 * call waits on that condition until its host has a time, the process has ended, or the caller
 * stops, and then builds a Windows-style reply. The destructor sets the stop flag and joins the
 * thread.
 */
#include "platform/linux/fping_sweep.h"

#include "platform/linux/echo_reply.h"
#include "platform/linux/timed_program.h"

#include <QHash>
#include <QRegularExpression>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::linux_backend {
namespace {

// fping's shortest gap between two requests, which it allows every user.
constexpr int SEND_GAP_MS = 1;
// Beyond its own pacing and reply wait, the time fping gets to start and to end.
constexpr int SPARE_MS = 5000;

std::vector<std::string> fping_arguments()
{
    // One request per host (-c), each waiting ECHO_REPLY_WAIT_MS for its answer (-t), with
    // requests spaced SEND_GAP_MS apart (-i).
    return {"-c", "1", "-t", std::to_string(ECHO_REPLY_WAIT_MS), "-i", std::to_string(SEND_GAP_MS)};
}

// "127.0.0.1 : [0], 64 bytes, 0.063 ms (0.063 avg, 0% loss)": the host as it was given, and
// the round trip.
std::optional<std::pair<QString, double>> parse_reply(const QString& line)
{
    static const QRegularExpression reply(R"(^(\S+)\s+: \[0\], \d+ bytes, ([\d.]+) ms )");
    const QRegularExpressionMatch match = reply.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1), match.captured(2).toDouble());
}

class FpingSweep final : public PingSweep {
public:
    FpingSweep(const QString& program, const QStringList& hosts) : hosts_(hosts)
    {
        std::string input;
        int fed = 0;
        for (const QString& host : hosts) {
            // Duplicates and hosts fping would misread are skipped, so each host reaches its input
            // once and run() finds it later by the same string.
            if (!fping_accepts_host(host) || round_trips_.contains(host))
                continue;
            round_trips_.insert(host, std::nullopt);
            input += host.toStdString() + '\n';
            ++fed;
        }
        // With nothing to send, no process starts and the sweep counts as ended, so every run()
        // returns at once.
        if (fed == 0) {
            ended_ = true;
            return;
        }
        // One gap per host, plus the reply wait, plus SPARE_MS: 100 hosts get 100 ms of pacing on
        // top of the wait and 5000 ms spare.
        const int time_limit = fed * SEND_GAP_MS + ECHO_REPLY_WAIT_MS + SPARE_MS;
        // The program, input and limit are captured by value. The thread uses this for lock_,
        // ended_, changed_ and stopping_.
        runner_ = std::thread([this, program = program.toStdString(), input, time_limit] {
            run_program_streaming(program, fping_arguments(), input,
                                  [this](std::string_view piece) { take_output(piece); },
                                  time_limit, stopping_);
            // ended_ is set under the lock and announced, so run() calls stop waiting for hosts
            // that never answered.
            const std::lock_guard<std::mutex> guard(lock_);
            ended_ = true;
            changed_.notify_all();
        });
    }

    ~FpingSweep() override
    {
        // stopping_ is the stop flag handed to run_program_streaming, and it is set before the
        // join.
        stopping_.store(true);
        if (runner_.joinable())
            runner_.join();
    }

    PingReply run(std::size_t index, const QStringList&, int, const std::atomic<bool>& stop) override
    {
        const QString host = hosts_.at(int(index));
        PingReply reply;
        reply.outcome = PingReply::Outcome::finished;
        // Exit code 2 marks a host fping would not accept; such a host was never sent, so there is
        // nothing to wait for.
        reply.exit_code = 2;
        if (!fping_accepts_host(host))
            return reply;
        std::unique_lock<std::mutex> guard(lock_);
        // value() yields an empty optional for unanswered hosts. Waiting in 25 ms slices lets a
        // stop request that comes without a notification still be seen.
        while (!round_trips_.value(host) && !ended_ && !stop.load())
            changed_.wait_for(guard, std::chrono::milliseconds(25));
        // A time that has already arrived wins over a stop request.
        if (stop.load() && !round_trips_.value(host)) {
            reply.outcome = PingReply::Outcome::stopped;
            reply.exit_code = -1;
            return reply;
        }
        const std::optional<double> milliseconds = round_trips_.value(host);
        // Once the process has ended without a time for the host, it counts as not answering (exit
        // code 1).
        reply.exit_code = milliseconds ? 0 : 1;
        if (milliseconds)
            reply.output = echo_reply_line(host, 56, *milliseconds);
        return reply;
    }

private:
    void take_output(std::string_view piece)
    {
        // Output arrives in arbitrary pieces, so the unfinished tail is kept until its newline
        // comes.
        unfinished_line_.append(piece);
        size_t end;
        while ((end = unfinished_line_.find('\n')) != std::string::npos) {
            const QString line = QString::fromLocal8Bit(unfinished_line_.data(), int(end));
            unfinished_line_.erase(0, end + 1);
            const auto reply = parse_reply(line);
            // The lock is taken once per line, so waiting run() calls can wake between lines.
            const std::lock_guard<std::mutex> guard(lock_);
            // Only a host we asked about, and only its first reply.
            if (reply && round_trips_.contains(reply->first) && !round_trips_.value(reply->first)) {
                round_trips_[reply->first] = reply->second;
                changed_.notify_all();
            }
        }
    }

    const QStringList hosts_;
    // lock_ guards round_trips_ and ended_, which the runner thread and run() callers share;
    // changed_ is notified whenever either changes.
    std::mutex lock_;
    std::condition_variable changed_;
    // Each host handed to fping once, and its round trip once it answered.
    QHash<QString, std::optional<double>> round_trips_;
    bool ended_ = false;
    // Touched only by the runner thread, through take_output.
    std::string unfinished_line_;
    std::atomic<bool> stopping_{false};
    std::thread runner_;
};

class Fping final : public PingMethod {
public:
    explicit Fping(QString program) : program_(std::move(program)) {}

    std::unique_ptr<PingSweep> start_sweep(const QStringList& hosts) const override
    {
        // Every sweep starts its own fping process for its hosts.
        return std::make_unique<FpingSweep>(program_, hosts);
    }

    QString description() const override { return "one fping process per sweep"; }

private:
    const QString program_;
};

}  // namespace

std::unique_ptr<PingMethod> make_fping(const QString& program)
{
    return std::make_unique<Fping>(program);
}

bool fping_accepts_host(const QString& host)
{
    // fping reads a line's first word as the host, "#" as a comment, and would take a leading
    // "-" as an option were the host ever given as an argument.
    if (host.isEmpty() || host.startsWith('-') || host.startsWith('#'))
        return false;
    for (const QChar c : host) {
        // Whitespace would split the line into two words, and control characters and DEL are
        // refused too, so "a b" or "host\t" is rejected.
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool fping_works(const QString& program)
{
    const std::atomic<bool> stop{false};
    // Pings the loopback once with a 500 ms wait and quiet output. It passes only a finished run
    // with exit code 0 within 3000 ms.
    const ProgramRun run = run_program(program.toStdString(), {"-c", "1", "-t", "500", "-q", "127.0.0.1"},
                                       3000, stop);
    return run.outcome == ProgramRun::Outcome::finished && run.exit_code == 0;
}

}  // namespace platform::linux_backend
