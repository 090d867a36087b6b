#include "platform/windows/ping_windows.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTextCodec>

#include <algorithm>

#include <windows.h>

namespace platform::windows {
namespace {

// How often a waiting run looks at the stop request; short enough not to hold up an exit.
constexpr int STOP_POLL_MS = 50;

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
        for (;;) {
            const qint64 left = time_limit_ms - clock.elapsed();
            if (left <= 0 || stop.load()) {
                kill(process);
                reply.outcome = left <= 0 ? PingReply::Outcome::timed_out : PingReply::Outcome::stopped;
                return reply;
            }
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

}  // namespace

std::unique_ptr<Ping> make_ping() { return std::make_unique<WindowsPing>(); }

std::optional<QStringList> ping_arguments(const QString& host)
{
    if (host.startsWith('-') || host.startsWith('/'))
        return std::nullopt;
    return QStringList{"-n", "1", "-w", "1200", host};
}

}  // namespace platform::windows
