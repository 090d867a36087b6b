/*
 * Decides how sweeps send pings and hands that choice out. ping() gives a test replacement when
 * one is set; otherwise it gives the backend's method, which native_ping builds once and keeps for
 * the life of the process. Ping's own sweeps run the program once per host through ProgramSweep.
 * Where the backend offers no method, MissingPing answers every host with a default, not-started
 * reply.
 */
#include "platform/ping.h"

#include "platform/platform.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace platform {
namespace {

// The hosts of a sweep handed one by one to the ping program.
class ProgramSweep final : public PingSweep {
public:
    // Keeps a reference to the Ping, so that object must outlive the sweep. The resolved addresses
    // that run() receives are dropped, since the program resolves each name itself.
    ProgramSweep(const Ping& program, QStringList hosts) : program_(program), hosts_(std::move(hosts)) {}

    PingReply run(std::size_t index, const QStringList&, int time_limit_ms,
                  const std::atomic<bool>& stop) override
    {
        return program_.run(hosts_.at(int(index)), time_limit_ms, stop);
    }

private:
    const Ping& program_;
    const QStringList hosts_;
};

// Where the backend has no ping program, every ping counts as failed.
class MissingPing final : public Ping {
public:
    PingReply run(const QString&, int, const std::atomic<bool>&) const override { return {}; }
    QString description() const override { return "nothing on this system: every ping fails"; }
};

std::shared_ptr<const PingMethod> native_ping()
{
    // This is a function-local static, so make_ping runs once, on the first call from any thread,
    // and every later sweep shares its result.
    static const std::shared_ptr<const PingMethod> instance = []() -> std::shared_ptr<const PingMethod> {
        const Backend& backend = native_backend();
        if (backend.make_ping)
            return backend.make_ping();
        return std::make_shared<MissingPing>();
    }();
    return instance;
}

QMutex replacement_lock;
std::shared_ptr<const PingMethod> replacement;

}  // namespace

std::unique_ptr<PingSweep> Ping::start_sweep(const QStringList& hosts) const
{
    return std::make_unique<ProgramSweep>(*this, hosts);
}

QString Ping::description() const { return "the ping program, once per host"; }

std::shared_ptr<const PingMethod> ping()
{
    {
        // The lock guards only the replacement pointer and is released before native_ping, whose
        // static initialisation the language already makes thread-safe.
        QMutexLocker locker(&replacement_lock);
        if (replacement)
            return replacement;
    }
    return native_ping();
}

std::shared_ptr<const PingMethod> ping_program()
{
    // Builds a new object on each call, unlike ping(), and ignores any test replacement.
    const Backend& backend = native_backend();
    if (backend.make_ping_program)
        return backend.make_ping_program();
    return std::make_shared<MissingPing>();
}

void prepare_ping()
{
    // Reads native_ping rather than ping(), so it reports the backend's choice and fixes that
    // choice at start-up.
    const QString line = "Pings are sent through " + native_ping()->description() + ".\n";
    std::fputs(line.toLocal8Bit().constData(), stderr);
}

namespace testing {

void replace_ping(std::shared_ptr<const PingMethod> ping)
{
    QMutexLocker locker(&replacement_lock);
    replacement = std::move(ping);
}

}  // namespace testing

}  // namespace platform
