#include "ui/main_window.h"

#include "health/health_thread.h"
#include "platform/ping.h"

#include <algorithm>

void MainWindow::refresh_health()
{
    if (probe && probe->isRunning())
        return;
    delete probe.data();
    auto* sweep = new HealthThread(connections, platform::ping(), this);
    connect(sweep, &HealthThread::result, this, &MainWindow::receive_health);
    probe = sweep;
    sweep->start();
}

void MainWindow::receive_health(const QString& id, const Health& result)
{
    health.insert(id, result);
    request_list_refresh();
}

bool MainWindow::stop_health(int wait_ms)
{
    if (!probe || !probe->isRunning())
        return true;
    probe->requestInterruption();
    return probe->wait_until_ended(static_cast<unsigned long>(std::max(wait_ms, 0)));
}

void MainWindow::release_health_sweep()
{
    if (stop_health(SWEEP_EXIT_WAIT_MS))
        return;
    // Not waited for any longer: the sweep owns its snapshot and its ping, and once the window
    // is gone its results reach no one. It deletes itself when it ends.
    HealthThread* sweep = probe.data();
    sweep->setParent(nullptr);
    connect(sweep, &QThread::finished, sweep, &QObject::deleteLater);
    if (sweep->isFinished())
        sweep->deleteLater();
}
