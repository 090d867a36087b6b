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

std::optional<int> ping_latency(const QString& host, const QList<QHostAddress>& addresses,
                                SweepSlot slot, const std::atomic<bool>& stop)
{
    // The host is profile text that may be handed to a program: one that begins with "-" would
    // be taken as an option, so it is never passed on and the ping counts as failed.
    if (host.startsWith('-'))
        return std::nullopt;
    QStringList numeric;
    for (const QHostAddress& address : addresses)
        numeric << address.toString();
    const platform::PingReply reply = slot.pings.run(slot.index, numeric, PING_TIME_LIMIT_MS, stop);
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
    return resolved && port_accepts(*resolved, port, stop);
}

bool port_accepts(const QList<QHostAddress>& addresses, int port, const std::atomic<bool>& stop)
{
    if (port < 0 || port > 65535)
        return false;
    for (const QHostAddress& address : addresses) {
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

Health check(const QString& host, int port, SweepSlot slot, const std::atomic<bool>& stop)
{
    // A name that does not resolve in time still gets its ping: the ping program looks it up
    // on its own.
    const QList<QHostAddress> addresses =
        resolve_within(host, NAME_LOOKUP_TIME_LIMIT_MS, stop).value_or(QList<QHostAddress>());
    Health health;
    health.latency = ping_latency(host, addresses, slot, stop);
    if (!stop.load())
        health.port_open = port_accepts(addresses, port, stop);
    return health;
}
