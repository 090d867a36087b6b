#pragma once

#include "platform/ping.h"
#include "profiles/health.h"
#include "profiles/profile_file.h"

#include <QThread>

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

// One health sweep: checks every profile of a snapshot, several at a time, and reports the
// results strictly in list order.
class HealthThread : public QThread {
    Q_OBJECT
public:
    // The snapshot is copied, so the GUI thread may change or drop its records meanwhile.
    HealthThread(const ConnectionList& profiles, std::shared_ptr<const platform::Ping> ping,
                 QObject* parent = nullptr);
    // Interrupts a sweep that still runs and waits for it: a running thread is never destroyed.
    ~HealthThread() override;

    // Waits at most wait_ms for the sweep to end, as wait() does; true once it has. All the
    // sweep did is then seen by the caller, ThreadSanitizer included, which wait() alone does
    // not convince: Qt hands an ended thread over in ways it cannot see.
    bool wait_until_ended(unsigned long wait_ms = ULONG_MAX);

    // The number of checks that run in parallel: one per profile, at least 1 and at most 16.
    static int workers_for(int profiles);

    const std::vector<Connection> connections;
    const int workers;

signals:
    void result(const QString& id, const Health& health);

protected:
    void run() override;

private:
    const std::shared_ptr<const platform::Ping> ping_;
    // Held while run() runs, and taken once more by wait_until_ended.
    std::mutex running_;
};
