/*
 * Converts tunnels between their stored JSON, the host:port text users type and OpenSSH
 * command-line text, and judges them before use. from_map tolerates values of the wrong type by
 * keeping defaults, so a loaded tunnel can hold port 0; tunnel_fault is where such a tunnel is
 * caught. parse_host_port reads the text that host_port_text writes.
 */
#include "profiles/tunnel.h"

#include "profiles/host_name.h"

#include <QJsonValue>
#include <QRegularExpression>

namespace {

// Indexed by int(kind), so the order must match Tunnel::Kind.
const char* const KIND_NAMES[] = {"local", "remote", "dynamic"};

std::optional<int> port_number(const QString& text)
{
    // The pattern rejects signs, spaces and empty text before toInt; the range check then drops
    // "0" and "65536".
    static const QRegularExpression digits("^[0-9]{1,5}$");
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

QString text_of(const QJsonObject& map, const char* key)
{
    const QJsonValue value = map.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

int integer_of(const QJsonObject& map, const char* key)
{
    const QJsonValue value = map.value(QLatin1String(key));
    const double number = value.isDouble() ? value.toDouble() : -1;
    // Absent, non-numeric, negative, fractional or too large values give 0: 22 stays 22, while
    // 22.5 and -1 both become 0.
    return number >= 0 && number <= 65535 && int(number) == number ? int(number) : 0;
}

bool is_loopback(const QString& host)
{
    // Empty counts as loopback because an empty listen_host binds the loopback address; "*" does
    // not.
    return host.isEmpty() || host == "localhost" || host == "::1" || host.startsWith("127.");
}

}  // namespace

bool Tunnel::operator==(const Tunnel& other) const
{
    return kind == other.kind && enabled == other.enabled && listen_host == other.listen_host
           && listen_port == other.listen_port && target_host == other.target_host
           && target_port == other.target_port;
}

JsonObject Tunnel::to_map() const
{
    return {
        {"kind", tunnel_kind_name(kind)},
        {"enabled", enabled},
        {"listen_host", listen_host},
        {"listen_port", listen_port},
        {"target_host", target_host},
        {"target_port", target_port},
    };
}

std::optional<Tunnel> Tunnel::from_map(const QJsonObject& map)
{
    Tunnel tunnel;
    const QString kind = text_of(map, "kind");
    if (kind == "local")
        tunnel.kind = Kind::local;
    else if (kind == "remote")
        tunnel.kind = Kind::remote;
    else if (kind == "dynamic")
        tunnel.kind = Kind::dynamic;
    else
        return std::nullopt;
    const QJsonValue enabled = map.value("enabled");
    // A missing or non-boolean "enabled" leaves the tunnel enabled.
    tunnel.enabled = enabled.isBool() ? enabled.toBool() : true;
    tunnel.listen_host = text_of(map, "listen_host");
    tunnel.listen_port = integer_of(map, "listen_port");
    tunnel.target_host = text_of(map, "target_host");
    tunnel.target_port = integer_of(map, "target_port");
    return tunnel;
}

QString tunnel_kind_name(Tunnel::Kind kind) { return KIND_NAMES[int(kind)]; }

QString tunnel_listen_address(const Tunnel& tunnel)
{
    if (!tunnel.listen_host.isEmpty())
        return tunnel.listen_host;
    // A remote listener binds on the server, so the name is resolved there.
    return tunnel.kind == Tunnel::Kind::remote ? QString("localhost") : QString("127.0.0.1");
}

bool listens_beyond_loopback(const Tunnel& tunnel) { return !is_loopback(tunnel.listen_host); }

std::optional<HostPort> parse_host_port(const QString& text, bool host_required)
{
    const QString trimmed = text.trimmed();
    HostPort result;
    QString port_text;
    // "[::1]:22": close is 4, the character after it is ':', host "::1", port "22". Brackets
    // around a name without a colon, such as "[db]:22", are refused.
    if (trimmed.startsWith('[')) {
        const int close = trimmed.indexOf(']');
        if (close < 0 || trimmed.mid(close + 1, 1) != ":")
            return std::nullopt;
        result.host = trimmed.mid(1, close - 1);
        port_text = trimmed.mid(close + 2);
        if (!result.host.contains(':'))
            return std::nullopt;
    } else {
        // "db:5432" gives host "db" and port "5432"; "8080" gives no host and port "8080"; "a:b:1"
        // is refused.
        const int colon = trimmed.lastIndexOf(':');
        // A v6 address is written in brackets, so a second colon means a malformed text.
        if (colon >= 0 && trimmed.indexOf(':') != colon)
            return std::nullopt;
        result.host = colon >= 0 ? trimmed.left(colon) : QString();
        port_text = colon >= 0 ? trimmed.mid(colon + 1) : trimmed;
        // ":8080" is refused, so an empty host always means the port was written alone.
        if (colon >= 0 && result.host.isEmpty())
            return std::nullopt;
    }
    const std::optional<int> port = port_number(port_text);
    if (!port || (host_required && result.host.isEmpty()))
        return std::nullopt;
    // "*" passes as a host, standing for every address.
    if (!result.host.isEmpty() && result.host != "*" && !is_plain_host_name(result.host))
        return std::nullopt;
    result.port = *port;
    return result;
}

QString host_port_text(const QString& host, int port)
{
    if (host.isEmpty())
        return QString::number(port);
    // "::1" and 22 give "[::1]:22".
    const QString shown = host.contains(':') ? "[" + host + "]" : host;
    return shown + ":" + QString::number(port);
}

QString tunnel_text(const Tunnel& tunnel)
{
    const QString listen = host_port_text(tunnel.listen_host, tunnel.listen_port);
    switch (tunnel.kind) {
    case Tunnel::Kind::local:
        // Empty listen host, 8080, target db and 5432 give "-L 8080:db:5432".
        return "-L " + listen + ":" + host_port_text(tunnel.target_host, tunnel.target_port);
    case Tunnel::Kind::remote:
        return "-R " + listen + ":" + host_port_text(tunnel.target_host, tunnel.target_port);
    case Tunnel::Kind::dynamic:
        return "-D " + listen;
    }
    // Reached only by a kind outside the enum's values.
    return {};
}

// Gives only the first fault, in this order; a dynamic tunnel skips the target checks.
QString tunnel_fault(const Tunnel& tunnel)
{
    if (tunnel.listen_port < 1 || tunnel.listen_port > 65535)
        return "the port to listen on is not 1 to 65535";
    if (!tunnel.listen_host.isEmpty() && tunnel.listen_host != "*"
        && !is_plain_host_name(tunnel.listen_host))
        return QString("\u2018%1\u2019 is not an address to listen on").arg(tunnel.listen_host);
    if (tunnel.kind == Tunnel::Kind::dynamic)
        return {};
    if (!is_plain_host_name(tunnel.target_host))
        return QString("\u2018%1\u2019 is not a host name or address").arg(tunnel.target_host);
    if (tunnel.target_port < 1 || tunnel.target_port > 65535)
        return "the destination port is not 1 to 65535";
    return {};
}
