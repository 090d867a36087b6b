// Pings the hosts given with the way of pinging the backend chooses in the namespace, user and
// settings it was started in, and prints that way first, then one line per host: the host, its
// latency or "-", and the milliseconds the check took. The tests start it in network namespaces
// of their own, whose ICMP settings they choose. With --stop-after=MS first, the checks are told
// to stop that many milliseconds after the start, as a sweep is when the window closes.
#include "health/health_check.h"
#include "platform/ping.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList hosts = app.arguments().mid(1);
    int stop_after_ms = -1;
    if (!hosts.isEmpty() && hosts.first().startsWith("--stop-after="))
        stop_after_ms = hosts.takeFirst().section('=', 1).toInt();
    const std::shared_ptr<const platform::PingMethod> method = platform::ping();
    std::printf("%s\n", qPrintable(method->description()));
    const std::unique_ptr<platform::PingSweep> sweep = method->start_sweep(hosts);
    std::atomic<bool> stop{false};
    std::thread stopper;
    if (stop_after_ms >= 0) {
        stopper = std::thread([&stop, stop_after_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
            stop.store(true);
        });
    }
    for (int i = 0; i < hosts.size(); ++i) {
        QElapsedTimer clock;
        clock.start();
        // No port: only the ping is wanted.
        const Health health = check(hosts[i], -1, {*sweep, std::size_t(i)}, stop);
        std::printf("%s %s %lld\n", qPrintable(hosts[i]),
                    health.latency ? qPrintable(QString::number(*health.latency)) : "-",
                    static_cast<long long>(clock.elapsed()));
    }
    if (stopper.joinable())
        stopper.join();
    return 0;
}
