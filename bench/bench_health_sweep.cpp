// What one health sweep over loopback hosts costs the machine, by the way it pings: CPU time of
// the whole process and of the programs it started, and wall time, in one run side by side
// with the ping program once per host (what a user would run by hand) and with fping.
//   bench_health_sweep [HOSTS [LARGE_HOSTS]]        (default 5000 50000)
#include "health/health_thread.h"
#include "platform/linux/fping_sweep.h"
#include "platform/linux/ping_linux.h"
#include "platform/ping.h"
#include "support/machine_load.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

double cpu_ms(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Loopback hosts 127.0.0.1 onwards; no port, so that the sweep's cost is its pings.
ConnectionList loopback_profiles(int count)
{
    ConnectionList profiles;
    for (int i = 0; i < count; ++i) {
        const int n = i + 1;
        auto p = std::make_shared<Connection>(QString("srv%1").arg(i),
                                              QString("127.%1.%2.%3").arg(n >> 16 & 255).arg(n >> 8 & 255).arg(n & 255));
        p->port = -1;
        profiles.append(p);
    }
    return profiles;
}

struct SweepFigures {
    double wall_ms = 0;
    double cpu_ms = 0;
    int answered = 0;
};

SweepFigures sweep(const ConnectionList& profiles, std::shared_ptr<const platform::PingMethod> method)
{
    HealthThread thread(profiles, std::move(method));
    int answered = 0;
    QObject::connect(&thread, &HealthThread::results, &thread, [&answered](const HealthResults& batch) {
        for (const HealthResult& result : batch)
            answered += result.health.latency ? 1 : 0;
    }, Qt::DirectConnection);
    const double cpu_before = cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    thread.start();
    thread.wait_until_ended();
    return {clock.nsecsElapsed() / 1e6, cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN) - cpu_before, answered};
}

void report(const char* what, int hosts, const SweepFigures& figures, const SweepFigures* reference)
{
    std::printf("  %-40s %6d hosts: CPU %8.0f ms, wall %7.0f ms, %d answered", what, hosts, figures.cpu_ms,
                figures.wall_ms, figures.answered);
    if (reference)
        std::printf(", CPU %.1f x less than the ping program", reference->cpu_ms / figures.cpu_ms);
    std::printf("  [load %s]\n", qPrintable(machine_load()));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int hosts = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 50000;
    const std::shared_ptr<const platform::PingMethod> chosen = platform::ping();
    const ConnectionList profiles = loopback_profiles(hosts);
    std::printf("one sweep over loopback hosts (%d checks at once)\n", HealthThread::workers_for(hosts));
    const SweepFigures program = sweep(profiles, platform::ping_program());
    report("the ping program once per host", hosts, program, nullptr);
    if (!QStandardPaths::findExecutable("fping").isEmpty())
        report("one fping process per sweep", hosts, sweep(profiles, platform::linux_backend::make_fping("fping")),
               &program);
    report(qPrintable("in-process: " + chosen->description()), hosts, sweep(profiles, chosen), &program);
    const SweepFigures fleet = sweep(loopback_profiles(large), chosen);
    report(qPrintable("in-process: " + chosen->description()), large, fleet, nullptr);
    std::printf("  %d hosts every 30 s: %.2f %% of one core; every 60 s: %.2f %%\n", large,
                fleet.cpu_ms / 30000 * 100, fleet.cpu_ms / 60000 * 100);
    return 0;
}
