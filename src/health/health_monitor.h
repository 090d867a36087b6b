#pragma once

#include "profiles/health.h"

#include <QObject>
#include <QPointer>

class QTimer;
class HealthThread;
class ProfileStore;

// Keeps the health map: a sweep over every profile now and then every 30 seconds, at most one
// at a time on a thread of its own, whose results come in one by one.
class HealthMonitor : public QObject {
    Q_OBJECT
public:
    // The longest the window waits for a running sweep when it closes or goes.
    static constexpr int SWEEP_EXIT_WAIT_MS = 1500;
    static constexpr int SWEEP_INTERVAL_MS = 30000;

    explicit HealthMonitor(const ProfileStore& store, QObject* parent = nullptr);
    // Stops a running sweep, and leaves one that does not stop in time to end alone.
    ~HealthMonitor() override;

    // Takes the first sweep and starts the timer of the next ones.
    void start();
    // Starts a sweep over the store's profiles now; dropped while one runs.
    void refresh_health();
    void receive_health(const QString& id, const Health& result);
    // Asks a running sweep to stop and waits at most wait_ms; true when no sweep runs any more.
    bool stop_health(int wait_ms);
    // Drops a profile's result, or every result.
    void forget(const QString& id);
    void clear();

    const HealthMap& health() const { return health_; }
    // The running or last sweep, if any.
    HealthThread* probe() const;
    QTimer* ping_timer() const { return ping_timer_; }

signals:
    // A result came in.
    void health_changed();

private:
    const ProfileStore& store_;
    HealthMap health_;
    QPointer<HealthThread> probe_;
    QTimer* ping_timer_;
};
