// Pings the hosts given with the way of pinging the backend chooses in the namespace, user and
// settings it was started in, and prints that way first, then one line per host: the host, its
// latency or "-", and the milliseconds the check took. The tests start it in network namespaces
// of their own, whose ICMP settings they choose.
#include "health/health_check.h"
#include "platform/ping.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList hosts = app.arguments().mid(1);
    const std::shared_ptr<const platform::PingMethod> method = platform::ping();
    std::printf("%s\n", qPrintable(method->description()));
    const std::unique_ptr<platform::PingSweep> sweep = method->start_sweep(hosts);
    const std::atomic<bool> stop{false};
    for (int i = 0; i < hosts.size(); ++i) {
        QElapsedTimer clock;
        clock.start();
        // No port: only the ping is wanted.
        const Health health = check(hosts[i], -1, {*sweep, std::size_t(i)}, stop);
        std::printf("%s %s %lld\n", qPrintable(hosts[i]),
                    health.latency ? qPrintable(QString::number(*health.latency)) : "-",
                    static_cast<long long>(clock.elapsed()));
    }
    return 0;
}
