#include "health/health_thread.h"

#include "health/health_check.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Up to this many profiles each get a check of their own at once; beyond that one check runs
// per PROFILES_PER_WORKER profiles, up to MAX_WORKERS threads.
constexpr int MIN_WORKERS = 16;
constexpr int PROFILES_PER_WORKER = 32;
constexpr int MAX_WORKERS = 128;

// How often the sweep looks for an interruption while it waits for the next result in order.
constexpr std::chrono::milliseconds INTERRUPTION_POLL{25};

std::vector<Connection> snapshot(const ConnectionList& profiles)
{
    std::vector<Connection> copies;
    copies.reserve(size_t(profiles.size()));
    for (const ConnectionPtr& profile : profiles)
        copies.push_back(*profile);
    return copies;
}

// Results of the checks, filled by the workers in any order and read by the sweep in list order.
// The sweep reads them in batches, so a worker wakes it only with the last result.
struct Results {
    explicit Results(size_t count) : health(count) {}

    void put(size_t index, const Health& value)
    {
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            health[index] = value;
            last = ++filled == health.size();
        }
        if (last)
            ready.notify_all();
    }

    // Waits until every result is in or the time is up, and gives the results from `first` on
    // that have come in without a gap.
    std::vector<Health> wait_for(size_t first, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(lock);
        ready.wait_for(guard, timeout, [&] { return filled == health.size(); });
        std::vector<Health> taken;
        for (size_t i = first; i < health.size() && health[i]; ++i)
            taken.push_back(*health[i]);
        return taken;
    }

    std::mutex lock;
    std::condition_variable ready;
    std::vector<std::optional<Health>> health;
    size_t filled = 0;
};

}  // namespace

HealthThread::HealthThread(const ConnectionList& profiles,
                           std::shared_ptr<const platform::PingMethod> ping, QObject* parent)
    : QThread(parent),
      connections(snapshot(profiles)),
      workers(workers_for(int(connections.size()))),
      ping_(std::move(ping))
{
    qRegisterMetaType<Health>("Health");
    qRegisterMetaType<HealthResults>("HealthResults");
}

HealthThread::~HealthThread()
{
    requestInterruption();
    wait_until_ended();
}

bool HealthThread::wait_until_ended(unsigned long wait_ms)
{
    if (!wait(wait_ms))
        return false;
    const std::lock_guard<std::mutex> ended(running_);
    return true;
}

int HealthThread::workers_for(int profiles)
{
    const int scaled = std::max(profiles / PROFILES_PER_WORKER, MIN_WORKERS);
    return std::max(1, std::min({scaled, profiles, MAX_WORKERS}));
}

void HealthThread::run()
{
    const std::lock_guard<std::mutex> running(running_);
    QStringList hosts;
    for (const Connection& profile : connections)
        hosts << profile.host;
    const std::unique_ptr<platform::PingSweep> pings = ping_->start_sweep(hosts);
    Results checked(connections.size());
    std::atomic<bool> stop{false};
    std::atomic<size_t> next{0};
    // Each worker takes the next check in list order; after an interruption none starts.
    const auto work = [this, &pings, &checked, &stop, &next] {
        for (size_t i = next++; i < connections.size(); i = next++) {
            if (stop.load() || isInterruptionRequested())
                return;
            const Connection& profile = connections[i];
            checked.put(i, check(profile.host, profile.port, {*pings, i}, stop));
        }
    };
    // Plain threads, joined below: the hand-over of every result is then one that
    // ThreadSanitizer sees, as it does not see the waits inside Qt's thread pool.
    std::vector<std::thread> pool;
    try {
        for (int w = 0; w < workers; ++w)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer workers than asked for: the ones running take the rest.
    }
    if (pool.empty())
        work();

    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(BATCH_INTERVAL_MS);
    HealthResults batch;
    Clock::time_point last_batch = Clock::now() - interval;
    const auto hand_over = [&] {
        if (batch.isEmpty())
            return;
        emit results(batch);
        batch.clear();
        last_batch = Clock::now();
    };
    for (size_t i = 0; i < connections.size() && !isInterruptionRequested();) {
        const auto until_batch = std::chrono::duration_cast<std::chrono::milliseconds>(
            last_batch + interval - Clock::now());
        // With nothing to hand over yet the sweep only looks in now and then; the last result
        // wakes it at once.
        const auto wait = batch.isEmpty()
                              ? INTERRUPTION_POLL
                              : std::clamp(until_batch, std::chrono::milliseconds(1), INTERRUPTION_POLL);
        for (const Health& health : checked.wait_for(i, wait))
            batch.append({connections[i++].id, health});
        if (isInterruptionRequested())
            break;
        // A slow check does not hold back the results before it any longer than a batch.
        if (Clock::now() - last_batch >= interval)
            hand_over();
    }
    if (!isInterruptionRequested())
        hand_over();

    // After an interruption the checks under way are cut short.
    stop.store(true);
    for (std::thread& worker : pool)
        worker.join();
}
