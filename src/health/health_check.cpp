#include "health/health_check.h"

#include "common/name_lookup.h"

#include <QRegularExpression>
#include <QTcpSocket>

int latency_from_reply(const QString& output)
{
    static const QRegularExpression pattern(R"([=<]\s*(\d+)\s*ms)",
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const int latency = match.captured(1).toInt(&ok);
    return ok ? latency : 0;
}

std::optional<int> ping_latency(const QString& host, const platform::Ping& ping,
                                const std::atomic<bool>& stop)
{
    // The host is profile text handed to a program: one that begins with "-" would be taken
    // as an option, so it is never passed on and the ping counts as failed.
    if (host.startsWith('-'))
        return std::nullopt;
    const platform::PingReply reply = ping.run(host, PING_TIME_LIMIT_MS, stop);
    if (reply.outcome != platform::PingReply::Outcome::finished || reply.exit_code != 0)
        return std::nullopt;
    return latency_from_reply(reply.output);
}

bool port_accepts(const QString& host, int port, const std::atomic<bool>& stop)
{
    if (port < 0 || port > 65535)
        return false;
    const std::optional<QList<QHostAddress>> resolved =
        resolve_within(host, NAME_LOOKUP_TIME_LIMIT_MS, stop);
    if (!resolved)
        return false;
    for (const QHostAddress& address : *resolved) {
        if (stop.load())
            return false;
        QTcpSocket socket;
        socket.connectToHost(address, quint16(port));
        if (socket.waitForConnected(PORT_CONNECT_TIMEOUT_MS)) {
            socket.abort();
            return true;
        }
        socket.abort();
    }
    return false;
}

Health check(const QString& host, int port, const platform::Ping& ping,
             const std::atomic<bool>& stop)
{
    Health health;
    health.latency = ping_latency(host, ping, stop);
    if (!stop.load())
        health.port_open = port_accepts(host, port, stop);
    return health;
}
