/*
 * Describes how the iputils ping program is run and how its output is read, and rewrites its
 * replies in the Windows ping form. Only the header and reply lines are kept; the statistics and
 * every other line are dropped.
 */
#include "platform/standin/ping_standin.h"

#include <QRegularExpression>
#include <QTextCodec>

namespace platform::standin {
namespace {

// -n keeps addresses numeric, -c 1 sends a single echo, and -W 1.2 waits 1.2 s, which matches
// ECHO_REPLY_WAIT_MS.
QStringList ping_arguments(const QString& host)
{
    // "--" keeps a host text that looks like an option from being read as one.
    return {"-n", "-c", "1", "-W", "1.2", "--", host};
}

std::optional<QString> read_ping_output(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForLocale()->toUnicode(bytes.constData(), bytes.size(), &state);
    // One undecodable byte rejects the whole output rather than giving partly garbled text.
    if (state.invalidChars > 0)
        return std::nullopt;
    return windows_reply_form(text);
}

// Windows reports whole milliseconds, cut rather than rounded, and "<1ms" below one.
QString windows_time(const QString& iputils_time)
{
    const double ms = iputils_time.toDouble();
    if (ms < 1.0)
        return "time<1ms";
    // For example, "23.9" gives time=23ms and "0.456" gives time<1ms.
    return QString("time=%1ms").arg(qint64(ms));
}

}  // namespace

QString windows_reply_form(const QString& iputils_output)
{
    static const QRegularExpression header(
        R"(^PING (\S+) \(([^)]*)\) (\d+)\(\d+\) bytes of data\.$)");
    static const QRegularExpression reply(
        R"(^(\d+) bytes from ([^:]+): icmp_seq=\d+ ttl=(\d+) time=([\d.]+) ms$)");
    QStringList lines;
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
                         .arg(windows_time(r.captured(4)), r.captured(3));
        }
    }
    // Each kept line ends in CRLF, the last one included; when no line matched, the result is
    // empty.
    return lines.join("\r\n") + (lines.isEmpty() ? "" : "\r\n");
}

PingProgram ping_program()
{
    PingProgram program;
    program.program = "ping";
    program.arguments = ping_arguments;
    program.read_output = read_ping_output;
    return program;
}

}  // namespace platform::standin
