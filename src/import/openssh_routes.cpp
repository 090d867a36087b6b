/*
 * Turns proxy and forwarding options of an OpenSSH configuration into jump-host lists and tunnels,
 * accepting only forms it can reproduce. proxy_jump_hops reads a ProxyJump value.
 * proxy_command_hops accepts a ProxyCommand only when it is an ssh call forwarding with -W %h:%p,
 * and yields the same kind of hop list. forward_tunnel reads forward arguments for a Tunnel kind.
 * Each function returns nothing for any form it does not recognise, rather than a partial result.
 */
#include "import/openssh_routes.h"

#include "profiles/host_name.h"
#include "profiles/jump_hosts.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// One hop as written, without an ssh:// prefix; nothing when it does not read as an address.
std::optional<QString> hop_text(QString hop)
{
    hop = hop.trimmed();
    // Dropping the prefix makes the hop get checked and kept in the same form as plain ones.
    if (hop.startsWith("ssh://"))
        hop = hop.mid(6);
    if (!parse_jump_host_address(hop))
        return std::nullopt;
    return hop;
}

// A forward as written, split at ":" or "/" outside brackets, the brackets removed.
std::optional<QStringList> forward_fields(const QString& written)
{
    // Starts with one empty field. A "[" opens a bracket only at the start of a field:
    // "[::1]:8080" gives "::1" and "8080".
    QStringList fields{QString()};
    bool bracket = false;
    for (const QChar ch : written) {
        if (ch == '[' && !bracket && fields.last().isEmpty()) {
            bracket = true;
        } else if (ch == ']' && bracket) {
            bracket = false;
        } else if ((ch == ':' || ch == '/') && !bracket) {
            fields << QString();
        } else {
            fields.last() += ch;
        }
    }
    if (bracket)
        return std::nullopt;
    return fields;
}

std::optional<int> forward_port(const QString& text)
{
    static const QRegularExpression digits("^[0-9]{1,5}$");
    // Non-digit text gives 0 here, but the pattern check rejects it anyway.
    const int port = text.toInt();
    if (!digits.match(text).hasMatch() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// An empty bind address or "*" is every address; "localhost" the loopback one, as OpenSSH has it.
QString bind_address(const QString& text)
{
    if (text.isEmpty() || text == "*")
        return "*";
    // "localhost" maps to an empty listen host.
    return text == "localhost" ? QString() : text;
}

// The flags of ssh that change nothing about where it connects.
bool is_harmless_flag_group(const QString& argument)
{
    // Matches groups such as "-q", "-4v" or "-xaC"; any other dash option makes the whole command
    // unusable.
    static const QRegularExpression flags("^-[qTxaA46Cv]+$");
    return flags.match(argument).hasMatch();
}

}  // namespace

std::optional<QStringList> proxy_jump_hops(const QString& value)
{
    // "none" yields an empty hop list, which differs from the nothing returned for a bad value.
    if (value == "none")
        return QStringList();
    QStringList hops;
    for (const QString& part : value.split(',')) {
        const std::optional<QString> hop = hop_text(part);
        // One bad hop rejects the whole value.
        if (!hop)
            return std::nullopt;
        hops << *hop;
    }
    return hops;
}

std::optional<QStringList> proxy_command_hops(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    // Only the file name is compared, so "/usr/bin/ssh" is accepted too.
    const QString program = QFileInfo(arguments.first()).fileName();
    if (program != "ssh" && program != "ssh.exe")
        return std::nullopt;
    bool forwards_stdio = false;
    QString user;
    QString port;
    QStringList jumps;
    QString destination;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool has_value = i + 1 < arguments.size();
        if (argument == "-W" && has_value) {
            const QString target = arguments[++i];
            // The -W target must hand on the configured host and port unchanged.
            if (target != "%h:%p" && target != "[%h]:%p")
                return std::nullopt;
            forwards_stdio = true;
        } else if (argument == "-p" && has_value) {
            port = arguments[++i];
        } else if (argument == "-l" && has_value) {
            user = arguments[++i];
        } else if (argument == "-J" && has_value) {
            const std::optional<QStringList> hops = proxy_jump_hops(arguments[++i]);
            if (!hops)
                return std::nullopt;
            jumps = *hops;
        } else if (is_harmless_flag_group(argument)) {
            continue;
        } else if (!argument.startsWith('-') && destination.isEmpty()) {
            // Only the first word that is not an option is the destination; a second one, such as
            // a remote command, reaches the final else and rejects the command.
            destination = argument;
        } else {
            return std::nullopt;
        }
    }
    if (!forwards_stdio || destination.isEmpty())
        return std::nullopt;
    // -l applies only when the destination names no user of its own.
    if (!user.isEmpty() && !destination.contains('@'))
        destination = user + "@" + destination;
    if (!port.isEmpty()) {
        // A destination already holding ":" cannot take a port as well. For example, "ssh -W %h:%p
        // -l admin -p 2200 bastion" gives "admin@bastion:2200".
        if (!forward_port(port) || destination.contains(':'))
            return std::nullopt;
        destination += ":" + port;
    }
    const std::optional<QString> last = hop_text(destination);
    if (!last)
        return std::nullopt;
    // Hops from -J come before the destination, in the order ssh passes through them.
    return jumps << *last;
}

std::optional<Tunnel> forward_tunnel(Tunnel::Kind kind, const QStringList& arguments)
{
    // For example, a dynamic forward takes one argument such as "1080", and the other kinds take
    // two, such as "8080" and "db:5432".
    const int wanted = kind == Tunnel::Kind::dynamic ? 1 : 2;
    if (arguments.size() != wanted)
        return std::nullopt;
    for (const QString& argument : arguments) {
        // Arguments starting with "/" or "~" are Unix socket paths, which a Tunnel cannot hold.
        if (argument.startsWith('/') || argument.startsWith('~'))
            return std::nullopt;
    }
    // Joining with ":" lets both arguments split together: "8080" and "db:5432" give "8080", "db"
    // and "5432".
    const std::optional<QStringList> fields = forward_fields(arguments.join(':'));
    if (!fields)
        return std::nullopt;
    Tunnel tunnel;
    tunnel.kind = kind;
    QStringList rest = *fields;
    const int target_fields = kind == Tunnel::Kind::dynamic ? 0 : 2;
    if (rest.size() == target_fields + 2)
        tunnel.listen_host = bind_address(rest.takeFirst());
    if (rest.size() != target_fields + 1)
        return std::nullopt;
    const std::optional<int> listen_port = forward_port(rest.takeFirst());
    if (!listen_port)
        return std::nullopt;
    tunnel.listen_port = *listen_port;
    if (kind != Tunnel::Kind::dynamic) {
        // After the listen fields are taken, rest holds only the target host and port.
        const std::optional<int> target_port = forward_port(rest[1]);
        if (!target_port || !is_plain_host_name(rest[0]))
            return std::nullopt;
        tunnel.target_host = rest[0];
        tunnel.target_port = *target_port;
    }
    // Any fault text from tunnel_fault rejects the tunnel as a whole.
    if (!tunnel_fault(tunnel).isEmpty())
        return std::nullopt;
    return tunnel;
}
