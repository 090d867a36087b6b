/*
 * Provides two ways to ping on Windows. make_ping prefers IcmpPing, whose sweeps call one shared
 * IcmpEcho and format its result with echo_reply_line as the line ping.exe prints, and falls back
 * to WindowsPing, which runs ping.exe with the arguments from ping_arguments and returns its
 * decoded output. Both fill a PingReply whose outcome, exit code and output read the same either
 * way.
 */
#include "platform/windows/ping_windows.h"

#include "platform/windows/icmp_echo.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTextCodec>

#include <algorithm>

#include <windows.h>

namespace platform::windows {
namespace {

// How often a waiting run looks at the stop request; short enough not to hold up an exit.
constexpr int STOP_POLL_MS = 50;

// Waiting without limit after the kill makes sure the process has ended before the QProcess that
// owns it is destroyed.
void kill(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(-1);
}

class WindowsPing final : public Ping {
public:
    PingReply run(const QString& host, int time_limit_ms,
                  const std::atomic<bool>& stop) const override
    {
        PingReply reply;
        const std::optional<QStringList> arguments = ping_arguments(host);
        if (!arguments)
            return reply;
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        // Without this flag every check of a sweep would flash a console window.
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* call) { call->flags |= CREATE_NO_WINDOW; });
        process.start("ping", *arguments, QIODevice::ReadOnly);
        if (!process.waitForStarted(time_limit_ms)) {
            kill(process);
            return reply;
        }
        // Waits in slices of at most STOP_POLL_MS, checking the stop flag between them: with 1500
        // ms allowed and 1480 elapsed, the next slice is 20 ms.
        for (;;) {
            const qint64 left = time_limit_ms - clock.elapsed();
            if (left <= 0 || stop.load()) {
                kill(process);
                reply.outcome = left <= 0 ? PingReply::Outcome::timed_out : PingReply::Outcome::stopped;
                return reply;
            }
            // The state test covers waitForFinished returning false because the process had
            // already ended.
            if (process.waitForFinished(int(std::min<qint64>(left, STOP_POLL_MS)))
                || process.state() == QProcess::NotRunning)
                break;
        }
        if (process.exitStatus() != QProcess::NormalExit) {
            reply.outcome = PingReply::Outcome::crashed;
            return reply;
        }
        // ping writes in the system code page; bytes not valid there make the reply unreadable.
        const QByteArray bytes = process.readAllStandardOutput();
        QTextCodec::ConverterState state;
        const QString text = QTextCodec::codecForLocale()->toUnicode(bytes.constData(), bytes.size(), &state);
        if (state.invalidChars > 0) {
            reply.outcome = PingReply::Outcome::unreadable;
            return reply;
        }
        reply.outcome = PingReply::Outcome::finished;
        reply.exit_code = process.exitCode();
        reply.output = text;
        return reply;
    }
};

class IcmpSweep final : public PingSweep {
public:
    explicit IcmpSweep(std::shared_ptr<IcmpEcho> echo) : echo_(std::move(echo)) {}

    // The sweep index and stop flag go unused; a single echo waits at most the smaller of the time
    // limit and ECHO_REPLY_WAIT_MS and then returns.
    PingReply run(std::size_t, const QStringList& addresses, int time_limit_ms,
                  const std::atomic<bool>&) override
    {
        PingReply reply;
        reply.outcome = PingReply::Outcome::finished;
        // As ping.exe does: the first address the name resolved to, exit status 1 without one.
        reply.exit_code = 1;
        if (addresses.isEmpty())
            return reply;
        const auto wait = static_cast<unsigned long>(std::min(time_limit_ms, ECHO_REPLY_WAIT_MS));
        const std::optional<unsigned long> milliseconds = echo_->echo(addresses.first().toStdString(), wait);
        if (!milliseconds)
            return reply;
        reply.exit_code = 0;
        // The line follows ping.exe's reply format, so output from either method is read the same
        // way.
        reply.output = echo_reply_line(addresses.first(), *milliseconds);
        return reply;
    }

private:
    const std::shared_ptr<IcmpEcho> echo_;
};

// Every sweep it starts shares its one IcmpEcho, and with it that object's send pacing.
class IcmpPing final : public PingMethod {
public:
    explicit IcmpPing(std::shared_ptr<IcmpEcho> echo) : echo_(std::move(echo)) {}

    std::unique_ptr<PingSweep> start_sweep(const QStringList&) const override
    {
        return std::make_unique<IcmpSweep>(echo_);
    }

    QString description() const override { return "the system's ICMP helper (IcmpSendEcho2)"; }

private:
    const std::shared_ptr<IcmpEcho> echo_;
};

}  // namespace

std::unique_ptr<PingMethod> make_ping()
{
    // When the IPv4 ICMP handle cannot be opened, this IcmpEcho is dropped and ping.exe is used
    // instead.
    auto echo = std::make_shared<IcmpEcho>();
    if (echo->available())
        return std::make_unique<IcmpPing>(std::move(echo));
    return make_ping_program();
}

std::unique_ptr<Ping> make_ping_program() { return std::make_unique<WindowsPing>(); }

QString echo_reply_line(const QString& address, unsigned long milliseconds)
{
    const QString time = milliseconds == 0 ? QString("time<1ms") : QString("time=%1ms").arg(milliseconds);
    return QString("Reply from %1: bytes=%2 %3\r\n").arg(address).arg(IcmpEcho::PAYLOAD_BYTES).arg(time);
}

std::optional<QStringList> ping_arguments(const QString& host)
{
    if (host.startsWith('-') || host.startsWith('/'))
        return std::nullopt;
    // -n 1 sends a single echo and -w 1200 waits up to 1200 ms for its reply.
    return QStringList{"-n", "1", "-w", "1200", host};
}

}  // namespace platform::windows
