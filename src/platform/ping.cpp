#include "platform/ping.h"

#include "platform/platform.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

#include <algorithm>

namespace platform {
namespace {

// How often a waiting run looks at the stop request; short enough that an exit is not held up.
constexpr int STOP_POLL_MS = 50;

class ProgramPing final : public Ping {
public:
    explicit ProgramPing(PingProgram program) : program_(std::move(program)) {}

    PingReply run(const QString& host, int time_limit_ms,
                  const std::atomic<bool>& stop) const override
    {
        PingReply reply;
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        if (program_.prepare)
            program_.prepare(process);
        process.setProgram(program_.program);
        process.setArguments(program_.arguments ? program_.arguments(host) : QStringList{host});
        process.start(QIODevice::ReadOnly);
        if (!process.waitForStarted(time_limit_ms)) {
            kill(process);
            reply.outcome = PingReply::Outcome::not_started;
            return reply;
        }
        for (;;) {
            const qint64 left = time_limit_ms - clock.elapsed();
            if (left <= 0) {
                kill(process);
                reply.outcome = PingReply::Outcome::timed_out;
                return reply;
            }
            if (stop.load()) {
                kill(process);
                reply.outcome = PingReply::Outcome::stopped;
                return reply;
            }
            if (process.waitForFinished(int(std::min<qint64>(left, STOP_POLL_MS))))
                break;
            if (process.state() == QProcess::NotRunning)
                break;
        }
        if (process.exitStatus() != QProcess::NormalExit) {
            reply.outcome = PingReply::Outcome::crashed;
            return reply;
        }
        reply.exit_code = process.exitCode();
        const QByteArray bytes = process.readAllStandardOutput();
        const std::optional<QString> text =
            program_.read_output ? program_.read_output(bytes) : QString::fromLocal8Bit(bytes);
        if (!text) {
            reply.outcome = PingReply::Outcome::unreadable;
            return reply;
        }
        reply.outcome = PingReply::Outcome::finished;
        reply.output = *text;
        return reply;
    }

private:
    static void kill(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(-1);
    }

    PingProgram program_;
};

// Where the backend has no ping program, every ping counts as failed.
class MissingPing final : public Ping {
public:
    PingReply run(const QString&, int, const std::atomic<bool>&) const override { return {}; }
};

std::shared_ptr<const Ping> native_ping()
{
    static const std::shared_ptr<const Ping> instance = []() -> std::shared_ptr<const Ping> {
        const Backend& backend = native_backend();
        if (backend.ping_program)
            return program_ping(backend.ping_program());
        return std::make_shared<MissingPing>();
    }();
    return instance;
}

QMutex replacement_lock;
std::shared_ptr<const Ping> replacement;

}  // namespace

std::unique_ptr<Ping> program_ping(PingProgram program)
{
    return std::make_unique<ProgramPing>(std::move(program));
}

std::shared_ptr<const Ping> ping()
{
    {
        QMutexLocker locker(&replacement_lock);
        if (replacement)
            return replacement;
    }
    return native_ping();
}

namespace testing {

void replace_ping(std::shared_ptr<const Ping> ping)
{
    QMutexLocker locker(&replacement_lock);
    replacement = std::move(ping);
}

}  // namespace testing

}  // namespace platform
