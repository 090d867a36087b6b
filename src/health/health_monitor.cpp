#include "health/health_monitor.h"

#include "health/health_thread.h"
#include "platform/ping.h"
#include "profiles/profile_store.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>

HealthMonitor::HealthMonitor(const ProfileStore& store, QObject* parent)
    : QObject(parent), store_(store), ping_timer_(new QTimer(this))
{
    connect(ping_timer_, &QTimer::timeout, this, &HealthMonitor::refresh_health);
}

HealthMonitor::~HealthMonitor()
{
    if (stop_health(SWEEP_EXIT_WAIT_MS))
        return;
    // Not waited for any longer: the sweep owns its snapshot and its ping, and once the monitor
    // is gone its results reach no one. It deletes itself when it ends.
    HealthThread* sweep = probe_.data();
    sweep->setParent(nullptr);
    connect(sweep, &QThread::finished, sweep, &QObject::deleteLater);
    if (sweep->isFinished())
        sweep->deleteLater();
}

void HealthMonitor::start_after_first_paint(QWidget* window)
{
    window->installEventFilter(this);
    ping_timer_->start(SWEEP_INTERVAL_MS);
}

bool HealthMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        watched->removeEventFilter(this);
        // Queued, so that the paint under way is finished before the sweep takes its threads.
        QTimer::singleShot(0, this, &HealthMonitor::refresh_health);
    }
    return QObject::eventFilter(watched, event);
}

void HealthMonitor::refresh_health()
{
    // The list that is loading is empty; its arrival starts the sweep.
    if ((probe_ && probe_->isRunning()) || store_.loading())
        return;
    delete probe_.data();
    auto* sweep = new HealthThread(store_.reachable_profiles(), platform::ping(), this);
    connect(sweep, &HealthThread::results, this, &HealthMonitor::receive_results);
    probe_ = sweep;
    sweep->start();
}

void HealthMonitor::receive_health(const QString& id, const Health& result)
{
    health_.insert(id, result);
    emit health_changed();
}

void HealthMonitor::receive_results(const HealthResults& batch)
{
    for (const HealthResult& result : batch)
        health_.insert(result.id, result.health);
    emit health_changed();
}

bool HealthMonitor::stop_health(int wait_ms)
{
    if (!probe_ || !probe_->isRunning())
        return true;
    probe_->requestInterruption();
    return probe_->wait_until_ended(static_cast<unsigned long>(std::max(wait_ms, 0)));
}

HealthThread* HealthMonitor::probe() const { return probe_.data(); }

void HealthMonitor::forget(const QString& id) { health_.remove(id); }

void HealthMonitor::clear() { health_.clear(); }
