/*
 * Chooses how to ping and provides the fallback that runs a ping program once per host.
 * choose_ping tries ICMP datagram sockets, then raw ones, then fping, and only then the program.
 * StandinPing runs the program under the time limit and stop flag, decodes its output in the
 * locale's encoding, and rewrites it with windows_reply_form so that reply lines read as the
 * Windows ping's do.
 */
#include "platform/linux/ping_linux.h"

#include "platform/linux/echo_reply.h"
#include "platform/linux/fping_sweep.h"
#include "platform/linux/timed_program.h"

#include <sys/socket.h>

#include <QRegularExpression>
#include <QStringList>
#include <QTextCodec>

namespace platform::linux_backend {
namespace {

std::vector<std::string> ping_arguments(const QString& host)
{
    // "--" keeps a host text that looks like an option from being read as one.
    return {"-n", "-c", "1", "-W", "1.2", "--", host.toStdString()};
}

// The enumerators map one to one; the return after the switch covers a value outside them, counted
// as crashed.
PingReply::Outcome reply_outcome(ProgramRun::Outcome outcome)
{
    switch (outcome) {
    case ProgramRun::Outcome::finished: return PingReply::Outcome::finished;
    case ProgramRun::Outcome::not_started: return PingReply::Outcome::not_started;
    case ProgramRun::Outcome::timed_out: return PingReply::Outcome::timed_out;
    case ProgramRun::Outcome::stopped: return PingReply::Outcome::stopped;
    case ProgramRun::Outcome::crashed: return PingReply::Outcome::crashed;
    }
    return PingReply::Outcome::crashed;
}

class StandinPing final : public Ping {
public:
    explicit StandinPing(QString program) : program_(program.toStdString()) {}

    PingReply run(const QString& host, int time_limit_ms,
                  const std::atomic<bool>& stop) const override
    {
        const ProgramRun run = run_program(program_, ping_arguments(host), time_limit_ms, stop);
        PingReply reply;
        reply.outcome = reply_outcome(run.outcome);
        if (reply.outcome != PingReply::Outcome::finished)
            return reply;
        // Output that does not decode cleanly in the locale's encoding is reported as unreadable
        // rather than passed on half decoded.
        QTextCodec::ConverterState state;
        const QString text = QTextCodec::codecForLocale()->toUnicode(
            run.standard_output.data(), int(run.standard_output.size()), &state);
        if (state.invalidChars > 0) {
            reply.outcome = PingReply::Outcome::unreadable;
            return reply;
        }
        // Exit code and output are filled only for a finished, readable run; other outcomes keep
        // PingReply's defaults.
        reply.exit_code = run.exit_code;
        reply.output = windows_reply_form(text);
        return reply;
    }

private:
    const std::string program_;
};

}  // namespace

// The system's socket function is what choose_ping probes with here; tests hand in other openers.
std::unique_ptr<PingMethod> make_ping() { return choose_ping({::socket}); }

std::unique_ptr<PingMethod> choose_ping(const PingChoices& choices)
{
    // Datagram sockets are tried before raw ones; the first kind icmp_socket_allowed accepts is
    // used.
    for (const IcmpSocketKind kind : {IcmpSocketKind::datagram, IcmpSocketKind::raw}) {
        if (icmp_socket_allowed(kind, choices.open_socket))
            return make_icmp_ping(kind, choices.open_socket);
    }
    if (fping_works(choices.fping))
        return make_fping(choices.fping);
    return make_ping_with_program(choices.ping);
}

std::unique_ptr<Ping> make_ping_program() { return make_ping_with_program("ping"); }

std::unique_ptr<Ping> make_ping_with_program(const QString& program)
{
    return std::make_unique<StandinPing>(program);
}

QString windows_reply_form(const QString& iputils_output)
{
    static const QRegularExpression header(
        R"(^PING (\S+) \(([^)]*)\) (\d+)\(\d+\) bytes of data\.$)");
    static const QRegularExpression reply(
        R"(^(\d+) bytes from (.+): icmp_seq=\d+ ttl=(\d+) time=([\d.]+) ms$)");
    QStringList lines;
    // Lines matching neither pattern, such as the statistics at the end, are dropped.
    for (const QString& line : iputils_output.split('\n')) {
        const QString trimmed = line.trimmed();
        if (const auto m = header.match(trimmed); m.hasMatch()) {
            lines << QString("Pinging %1 [%2] with %3 bytes of data:")
                         .arg(m.captured(1), m.captured(2), m.captured(3));
        } else if (const auto r = reply.match(trimmed); r.hasMatch()) {
            // iputils counts the 8-byte ICMP header; Windows counts the payload only.
            lines << QString("Reply from %1: bytes=%2 %3 TTL=%4")
                         .arg(r.captured(2))
                         .arg(r.captured(1).toInt() - 8)
                         .arg(windows_time(r.captured(4).toDouble()), r.captured(3));
        }
    }
    // Text with no header or reply line gives an empty string rather than a lone line ending.
    if (lines.isEmpty())
        return QString();
    return lines.join("\r\n") + "\r\n";
}

}  // namespace platform::linux_backend
