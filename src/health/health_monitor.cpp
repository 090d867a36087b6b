#include "health/health_monitor.h"

#include "health/health_thread.h"
#include "platform/ping.h"
#include "profiles/profile_store.h"

#include <QTimer>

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

void HealthMonitor::start()
{
    refresh_health();
    ping_timer_->start(SWEEP_INTERVAL_MS);
}

void HealthMonitor::refresh_health()
{
    if (probe_ && probe_->isRunning())
        return;
    delete probe_.data();
    auto* sweep = new HealthThread(store_.reachable_profiles(), platform::ping(), this);
    connect(sweep, &HealthThread::result, this, &HealthMonitor::receive_health);
    probe_ = sweep;
    sweep->start();
}

void HealthMonitor::receive_health(const QString& id, const Health& result)
{
    health_.insert(id, result);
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
