#pragma once

#include "health/health_thread.h"
#include "profiles/health.h"

#include <QObject>
#include <QPointer>

class QTimer;
class QWidget;
class ProfileStore;

// Keeps the health map: a sweep over every profile once the window has been painted and then
// every 30 seconds, at most one at a time on a thread of its own, whose results come in
// batches.
class HealthMonitor : public QObject {
    Q_OBJECT
public:
    // The longest the window waits for a running sweep when it closes or goes.
    static constexpr int SWEEP_EXIT_WAIT_MS = 1500;
    static constexpr int SWEEP_INTERVAL_MS = 30000;

    explicit HealthMonitor(const ProfileStore& store, QObject* parent = nullptr);
    // Stops a running sweep, and leaves one that does not stop in time to end alone.
    ~HealthMonitor() override;

    // Starts the timer of the sweeps, and takes the first sweep as soon as the window has been
    // painted for the first time, so that a large sweep never delays the first sight of it.
    void start_after_first_paint(QWidget* window);
    // Starts a sweep over the store's profiles now; dropped while one runs.
    void refresh_health();
    void receive_health(const QString& id, const Health& result);
    void receive_results(const HealthResults& batch);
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
    // Results came in.
    void health_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const ProfileStore& store_;
    HealthMap health_;
    QPointer<HealthThread> probe_;
    QTimer* ping_timer_;
};
