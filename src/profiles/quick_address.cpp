#include "profiles/quick_address.h"

#include "common/failure.h"
#include "profiles/profile_rules.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

const int SSH_PORT = 22;
const int RDP_PORT = 3389;

QString not_an_address(const QString& address)
{
    return QString("\u2018%1\u2019 is not an address to connect to. Type [ssh://][user@]host[:port] "
                   "or rdp://[user@]host[:port].")
        .arg(address);
}

// "host", "host:port", "[v6]" or "[v6]:port"; an address with several colons and no brackets
// is an IPv6 address without a port.
void split_host_and_port(const QString& text, QString& host, QString& port)
{
    static const QRegularExpression bracketed("^\\[([^\\]]*)\\](?::(.*))?$");
    if (const QRegularExpressionMatch match = bracketed.match(text); match.hasMatch()) {
        host = match.captured(1);
        port = match.captured(2);
        // A port group that was matched but is empty means "[v6]:". A group that was not matched
        // means "[v6]", which leaves port null, and a null port gets the protocol's usual port.
        if (match.capturedStart(2) >= 0 && port.isEmpty())
            port = "-";  // "[v6]:" names no port: refused below
        return;
    }
    // Exactly one colon means host:port. With no colon, or with two or more, port stays null and
    // everything is host, so "fe80::1" is all host.
    if (text.count(':') == 1) {
        host = text.section(':', 0, 0);
        port = text.section(':', 1);
        if (port.isEmpty())
            port = "-";
        return;
    }
    host = text;
}

}  // namespace

Connection quick_connection(const QString& address)
{
    const QString typed = address.trimmed();
    QString rest = typed;
    QString protocol = "SSH";
    static const QRegularExpression scheme("^([A-Za-z][A-Za-z0-9+.-]*)://");
    if (const QRegularExpressionMatch match = scheme.match(rest); match.hasMatch()) {
        const QString name = match.captured(1).toLower();
        if (name != "ssh" && name != "rdp")
            throw Failure(not_an_address(typed));
        protocol = name.toUpper();
        rest = rest.mid(match.capturedLength());
    }
    QString user;
    // The last '@' splits, so in "a@b@host" the user is "a@b".
    if (const int at = rest.lastIndexOf('@'); at >= 0) {
        user = rest.left(at);
        rest = rest.mid(at + 1);
        if (user.isEmpty() || !is_plain_text(user) || user.contains(QRegularExpression("\\s")))
            throw Failure(not_an_address(typed));
    }
    QString host;
    QString port_text;
    split_host_and_port(rest, host, port_text);
    if (!is_importable_host(host))
        throw Failure(not_an_address(typed));
    // A colon can stay in the host only from brackets or from an unbracketed text with several
    // colons. Only a real IPv6 literal may keep it, so "a:b:c" is refused.
    if (host.contains(':') && QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol)
        throw Failure(not_an_address(typed));
    int port = protocol == "SSH" ? SSH_PORT : RDP_PORT;
    // A null port_text means no port was typed. The "-" marker, like any text other than digits,
    // fails the pattern.
    if (!port_text.isNull()) {
        static const QRegularExpression digits("^[0-9]{1,5}$");
        const int value = port_text.toInt();
        // The pattern lets "99999" through, so the range check is what refuses it.
        if (!digits.match(port_text).hasMatch() || value < 1 || value > 65535)
            throw Failure(not_an_address(typed));
        port = value;
    }
    const QString shown_host = host.contains(':') ? "[" + host + "]" : host;
    const bool usual_port = port == (protocol == "SSH" ? SSH_PORT : RDP_PORT);
    QString name = (user.isEmpty() ? QString() : user + "@") + shown_host;
    if (!usual_port)
        name += ":" + QString::number(port);
    Connection c(name, host);
    c.protocol = protocol;
    c.port = port;
    c.username = user;
    return c;
}
