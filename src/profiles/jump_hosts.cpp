/*
 * Turns a profile's jump host entries into the ordered hops of a connection. Each entry is either
 * a profile id or a typed [user@]host[:port] address. An id is looked up in the list and expanded
 * depth-first, so that its own jump hosts come before it. A typed address becomes an unsaved SSH
 * profile. A path of the profiles being expanded catches circles, and the hop count is checked
 * against MAX_JUMP_HOSTS only after the whole expansion. The text helpers name entries and hops
 * for lists and prompts.
 */
#include "profiles/jump_hosts.h"

#include "common/failure.h"
#include "profiles/host_name.h"
#include "profiles/tunnel.h"

#include <QRegularExpression>

namespace {

// A linear search by id that gives nullptr when no profile has it; with repeated ids the first
// match wins.
ConnectionPtr find_profile(const ConnectionList& profiles, const QString& id)
{
    for (const ConnectionPtr& c : profiles) {
        if (c->id == id)
            return c;
    }
    return nullptr;
}

JumpHop typed_hop(const QString& entry)
{
    const std::optional<JumpHostAddress> address = parse_jump_host_address(entry);
    if (!address)
        throw Failure(QString("\u2018%1\u2019 is not a jump host: write it as user@host:port").arg(entry));
    JumpHop hop;
    hop.profile = Connection(jump_host_address_text(*address), address->host);
    hop.profile.id.clear();
    hop.profile.port = address->port;
    hop.profile.username = address->user.isEmpty() ? local_user_name() : address->user;
    hop.profile.protocol = "SSH";
    hop.profile.ssh_auth = AGENT_OR_DEFAULT_KEYS;
    hop.profile.ssh_agent = true;
    return hop;
}

// Joins the path and the repeated name with arrows: path {web, bastion} and again "web" give "web
// → bastion → web".
QString circle_text(const std::vector<QString>& path, const QString& again)
{
    QStringList names;
    for (const QString& name : path)
        names << name;
    names << again;
    return names.join(" \u2192 ");
}

// Appends the hops in front of `profile` to `hops`; `path` holds the names and ids of the
// profiles being expanded, the outermost first, to find circles.
void expand(const Connection& profile, const ConnectionList& profiles,
            std::vector<std::pair<QString, QString>>& path, std::vector<JumpHop>& hops)
{
    // Entries are handled in their listed order, so the hops keep the order in which they are
    // passed.
    for (const QString& entry : profile.jump_hosts) {
        if (!is_profile_reference(entry)) {
            hops.push_back(typed_hop(entry));
            continue;
        }
        const ConnectionPtr hop = find_profile(profiles, entry);
        if (!hop)
            throw Failure(QString("A jump host of %1 is a saved server that no longer exists")
                              .arg(profile.name));
        if (hop->protocol != "SSH")
            throw Failure(QString("The jump host %1 of %2 is not an SSH server")
                              .arg(hop->name, profile.name));
        // Any profile already on the path counts as a circle, including the target, which
        // resolve_jump_hosts puts first.
        for (const auto& [id, name] : path) {
            if (id == hop->id) {
                std::vector<QString> names;
                for (const auto& step : path)
                    names.push_back(step.second);
                throw Failure(QString("The jump hosts lead in a circle: %1")
                                  .arg(circle_text(names, hop->name)));
            }
        }
        // Pushed before recursing and popped after, so the path holds only the chain being
        // expanded. Two entries may share a jump host without it counting as a circle.
        path.emplace_back(hop->id, hop->name);
        expand(*hop, profiles, path, hops);
        path.pop_back();
        // The hop follows its own jump hosts. For example, target T with entry B, whose profile
        // has entry A, gives hops A then B.
        hops.push_back(JumpHop{*hop, true});
    }
}

}  // namespace

std::optional<JumpHostAddress> parse_jump_host_address(const QString& text)
{
    QString rest = text.trimmed();
    JumpHostAddress address;
    const int at = rest.lastIndexOf('@');
    if (at >= 0) {
        address.user = rest.left(at);
        rest = rest.mid(at + 1);
        // A user name reaches the server as given; blanks and controls would not be what was
        // meant. It may hold "@" (user@domain accounts): the host follows the last one.
        static const QRegularExpression plain_user("^[^\\s:/\\x00-\\x1f\\x7f]+$");
        // The + in the pattern refuses an empty user, so "@host" is not an address.
        if (!plain_user.match(address.user).hasMatch())
            return std::nullopt;
    }
    // Brackets or exactly one colon mean host:port. Text with several colons and no brackets is
    // taken whole as a bare v6 address with port 22.
    if (rest.startsWith('[') || rest.count(':') == 1) {
        const std::optional<HostPort> host_port = parse_host_port(rest, true);
        if (!host_port)
            return std::nullopt;
        address.host = host_port->host;
        address.port = host_port->port;
    } else {
        address.host = rest;
    }
    // Checked after both branches, so it covers the host whichever way it was read.
    if (!is_plain_host_name(address.host))
        return std::nullopt;
    return address;
}

QString jump_host_address_text(const JumpHostAddress& address)
{
    const QString host_port = host_port_text(address.host, address.port);
    return address.user.isEmpty() ? host_port : address.user + "@" + host_port;
}

bool is_profile_reference(const QString& entry)
{
    static const QRegularExpression uuid(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    // Any entry of this shape counts as a profile reference, even when no profile has that id.
    return uuid.match(entry).hasMatch();
}

QString jump_hop_label(const JumpHop& hop)
{
    const QString address = host_port_text(hop.profile.host, hop.profile.port);
    if (!hop.saved)
        return "Jump host " + address;
    return QString("Jump host %1 (%2)").arg(hop.profile.name, address);
}

std::vector<JumpHop> resolve_jump_hosts(const Connection& target, const ConnectionList& profiles)
{
    // The target as given stands for its stored version, which an edit may be about to replace.
    ConnectionList current;
    for (const ConnectionPtr& c : profiles)
        current.append(c->id == target.id ? std::make_shared<Connection>(target) : c);
    // Seeding the path with the target catches an entry that leads back to it.
    std::vector<std::pair<QString, QString>> path{{target.id, target.name}};
    std::vector<JumpHop> hops;
    expand(target, current, path, hops);
    // Counted after full expansion, so nested jump hosts count as well; a circle or missing
    // profile fails before the count is checked.
    if (int(hops.size()) > MAX_JUMP_HOSTS)
        throw Failure(QString("%1 is reached through %2 jump hosts; at most %3 are possible")
                          .arg(target.name)
                          .arg(hops.size())
                          .arg(MAX_JUMP_HOSTS));
    return hops;
}

QString jump_host_entry_text(const QString& entry, const ConnectionList& profiles)
{
    if (!is_profile_reference(entry))
        return entry;
    const ConnectionPtr hop = find_profile(profiles, entry);
    if (!hop)
        return "A saved server that no longer exists";
    const QString address = host_port_text(hop->host, hop->port);
    return QString("%1 (%2)").arg(hop->name,
                                  hop->username.isEmpty() ? address : hop->username + "@" + address);
}
