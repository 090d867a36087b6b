#pragma once

#include "platform/ping.h"
#include "profiles/health.h"
#include "profiles/profile_file.h"

#include <QThread>
#include <QVector>

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

// The result of one profile's check.
struct HealthResult {
    QString id;
    Health health;
};
using HealthResults = QVector<HealthResult>;
Q_DECLARE_METATYPE(HealthResults)

// One health sweep: checks every profile of a snapshot, several at a time, and reports the
// results strictly in list order, in batches at most every BATCH_INTERVAL_MS, so that a sweep
// over thousands of fast hosts costs the GUI thread a few updates, not one per host.
class HealthThread : public QThread {
    Q_OBJECT
public:
    // The snapshot is copied, so the GUI thread may change or drop its records meanwhile.
    HealthThread(const ConnectionList& profiles, std::shared_ptr<const platform::PingMethod> ping,
                 QObject* parent = nullptr);
    // Interrupts a sweep that still runs and waits for it: a running thread is never destroyed.
    ~HealthThread() override;

    // Waits at most wait_ms for the sweep to end, as wait() does; true once it has. All the
    // sweep did is then seen by the caller, ThreadSanitizer included, which wait() alone does
    // not convince: Qt hands an ended thread over in ways it cannot see.
    bool wait_until_ended(unsigned long wait_ms = ULONG_MAX);

    static constexpr int BATCH_INTERVAL_MS = 100;

    // The number of checks that run in parallel: one per profile up to 16, then one per 32
    // profiles, at most 128. A check mostly waits for the network, so a large fleet gets more
    // of them at once without one thread per check.
    static int workers_for(int profiles);

    const std::vector<Connection> connections;
    const int workers;

signals:
    // The results that came in since the last batch, in list order; never empty.
    void results(const HealthResults& batch);

protected:
    void run() override;

private:
    const std::shared_ptr<const platform::PingMethod> ping_;
    // Held while run() runs, and taken once more by wait_until_ended.
    std::mutex running_;
};
