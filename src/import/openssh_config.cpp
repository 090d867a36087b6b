#include "import/openssh_config.h"

#include "common/failure.h"
#include "import/openssh_config_line.h"
#include "import/openssh_routes.h"
#include "profiles/jump_hosts.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

// ssh refuses deeper nesting of Include; so do we.
constexpr int MAX_INCLUDE_DEPTH = 16;
// Files that include each other by pattern nest every order of them up to the depth limit,
// which no one waits for: beyond these the import stops. A real configuration stays far below.
constexpr int MAX_INCLUDED_FILES = 1000;
constexpr int MAX_LINES = 200000;

enum class Option {
    host_name, port, user, identity_file,
    // ProxyJump and ProxyCommand, whichever comes first, as ssh takes them.
    proxy, identities_only, identity_agent,
    // Every line of these counts, not only the first.
    local_forward, remote_forward, dynamic_forward,
    // Options that change how a server is reached or logged in to, which a profile cannot hold.
    certificate_file, pkcs11_provider, forward_agent, remote_command,
};

bool accumulates(Option option)
{
    return option == Option::local_forward || option == Option::remote_forward
           || option == Option::dynamic_forward;
}

struct Setting {
    Option option;
    QStringList arguments;
    QString keyword;
    QString value() const { return arguments.value(0); }
};

// What the lines that apply to one alias say, the first value of each option and every line
// of the options that accumulate.
struct HostValues {
    QHash<int, Setting> first;
    std::vector<Setting> all;
    bool has(Option option) const { return first.contains(int(option)); }
    QString value(Option option) const { return first.value(int(option)).value(); }
};

// Why an option that applies to a server did not reach its profile, as the confirmation lists it.
const char NOT_PROXY_JUMP[] = "ProxyCommand (other than ssh -W)";
const char UNREADABLE_PROXY_JUMP[] = "ProxyJump (not a list of hosts)";
const char FAULTY_PROXY_JUMP[] = "ProxyJump (more than 4 jump hosts, or a circle)";
const char OTHER_IDENTITY_AGENT[] = "IdentityAgent (other than none)";

// A profile made from an alias, with its jump hosts still as written, and what was left out.
struct ResolvedHost {
    Connection profile;
    QStringList not_imported;
};

// A Host line and the Host lines of the include sites around it, which must all match too.
struct HostLine {
    QStringList patterns;
    std::vector<int> context;
    // Every pattern is a plain name, so the line matches those names and nothing else.
    bool names_only = true;
};

// Settings that apply to an alias when every Host line of `chain` matches it.
struct Block {
    std::vector<int> chain;
    std::vector<Setting> settings;
};

// Where a line stands: under which Host lines, or inside a Match block (never applies).
struct Scope {
    bool never = false;
    std::vector<int> chain;
};

bool has_wildcard(const QString& pattern) { return pattern.contains('*') || pattern.contains('?'); }

bool is_plain_name(const QString& pattern) { return !pattern.startsWith('!') && !has_wildcard(pattern); }

// ssh's Host rule: some pattern matches and no negated pattern does.
bool host_line_matches(const HostLine& line, const QString& alias)
{
    bool matched = false;
    for (const QString& pattern : line.patterns) {
        const bool negated = pattern.startsWith('!');
        if (matches_ssh_pattern(alias, negated ? pattern.mid(1) : pattern)) {
            if (negated)
                return false;
            matched = true;
        }
    }
    return matched;
}

// The %-tokens ssh expands in a value; false when the value uses one that is not allowed.
bool uses_only_tokens(const QString& value, const QString& allowed)
{
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] != '%')
            continue;
        if (i + 1 >= value.size() || !allowed.contains(value[i + 1]))
            return false;
        ++i;
    }
    return true;
}

QString expand_tokens(const QString& value, const QHash<QChar, QString>& tokens)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size()) {
            const QChar token = value[++i];
            out += token == '%' ? QString("%") : tokens.value(token);
        } else {
            out += value[i];
        }
    }
    return out;
}

bool is_own_home(const QString& path) { return path == "~" || path.startsWith("~/"); }

// glob(7) over one path: wildcards may stand in any folder level, names starting with "." are
// matched only by a pattern starting with ".", and the result is in lexical order.
QStringList expand_glob(const QString& pattern)
{
    const QStringList parts = QDir::fromNativeSeparators(pattern).split('/');
    QStringList found{parts.first() + "/"};  // the root: "/" or a drive such as "C:/"
    for (int k = 1; k < parts.size(); ++k) {
        const QString& part = parts[k];
        if (part.isEmpty())
            continue;
        QStringList next;
        for (const QString& base : found) {
            if (!has_wildcard(part) && !part.contains('[')) {
                next << QDir(base).filePath(part);
                continue;
            }
            const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(part));
            const QStringList names = QDir(base).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& name : names) {
                if (name.startsWith('.') && !part.startsWith('.'))
                    continue;
                if (match.match(name).hasMatch())
                    next << QDir(base).filePath(name);
            }
        }
        found = next;
    }
    QStringList existing;
    for (const QString& path : found) {
        if (QFileInfo::exists(path))
            existing << path;
    }
    std::sort(existing.begin(), existing.end());
    return existing;
}

class ConfigReader {
public:
    ConfigReader(const OpensshContext& context, const QString& top, const std::atomic<bool>& cancel)
        : context_(context), top_(top), cancel_(cancel)
    {
    }

    void read_top()
    {
        const QString absolute = QFileInfo(top_).absoluteFilePath();
        open_files_.insert(absolute);
        read_text(content_of(top_, absolute), Scope{}, 0);
    }

    ImportedServers servers()
    {
        index_blocks();
        std::vector<ResolvedHost> hosts;
        for (const QString& alias : aliases()) {
            if (!is_configured(alias))
                continue;
            if (std::optional<ResolvedHost> host = resolve(alias))
                hosts.push_back(std::move(*host));
            else
                ++unreadable_;
        }
        link_jump_hosts(hosts);
        ImportedServers result;
        for (ResolvedHost& host : hosts) {
            for (const QString& reason : host.not_imported)
                ++result.not_imported[reason];
            result.profiles.push_back(std::move(host.profile));
        }
        result.unreadable_lines = unreadable_;
        return result;
    }

private:
    // Each file is read from the disk once per import, however often it is included.
    QByteArray content_of(const QString& path, const QString& absolute)
    {
        const auto known = contents_.constFind(absolute);
        if (known != contents_.cend())
            return *known;
        QByteArray bytes = read_import_file(path);
        contents_.insert(absolute, bytes);
        return bytes;
    }

    void count_work(int& done, int limit)
    {
        if (cancel_.load())
            throw Failure(IMPORT_CANCELLED);
        if (++done > limit)
            throw Failure(QString("%1 includes too much to import: more than %2 included files or "
                                  "%3 lines in all.")
                              .arg(QDir::toNativeSeparators(top_))
                              .arg(MAX_INCLUDED_FILES)
                              .arg(MAX_LINES));
    }

    void read_text(QByteArray bytes, const Scope& outer, int depth)
    {
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        Scope scope = outer;
        for (const QByteArray& raw : bytes.split('\n')) {
            count_work(lines_read_, MAX_LINES);
            const SplitLine split = split_config_line(QString::fromUtf8(raw));
            if (split.unreadable)
                ++unreadable_;
            else if (split.line)
                take_line(*split.line, outer, scope, depth);
        }
    }

    void take_line(const ConfigLine& line, const Scope& outer, Scope& scope, int depth)
    {
        const QString& keyword = line.keyword;
        if (keyword == "host") {
            scope = outer.never ? Scope{true, {}} : Scope{false, add_host_line(line.arguments, outer.chain)};
        } else if (keyword == "match") {
            scope = Scope{true, {}};
        } else if (keyword == "include") {
            for (const QString& argument : line.arguments)
                include(argument, scope, depth);
        } else if (keyword == "ignoreunknown") {
            for (const QString& argument : line.arguments)
                ignore_unknown_ << argument.toLower().split(',', Qt::SkipEmptyParts);
        } else if (const std::optional<Option> option = option_of(keyword)) {
            if (!is_valid(*option, line.arguments))
                ++unreadable_;
            else if (!scope.never)
                add_setting(scope.chain, Setting{*option, line.arguments, keyword});
        } else if (!is_openssh_keyword(keyword) && !is_ignored(keyword)) {
            ++unreadable_;
        }
    }

    static std::optional<Option> option_of(const QString& keyword)
    {
        if (keyword == "hostname")
            return Option::host_name;
        if (keyword == "port")
            return Option::port;
        if (keyword == "user")
            return Option::user;
        if (keyword == "identityfile")
            return Option::identity_file;
        static const QHash<QString, Option> others{
            {"proxyjump", Option::proxy},
            {"proxycommand", Option::proxy},
            {"identitiesonly", Option::identities_only},
            {"identityagent", Option::identity_agent},
            {"localforward", Option::local_forward},
            {"remoteforward", Option::remote_forward},
            {"dynamicforward", Option::dynamic_forward},
            {"certificatefile", Option::certificate_file},
            {"pkcs11provider", Option::pkcs11_provider},
            {"forwardagent", Option::forward_agent},
            {"remotecommand", Option::remote_command},
        };
        const auto found = others.find(keyword);
        return found == others.end() ? std::nullopt : std::optional<Option>(*found);
    }

    // How many arguments an option takes: most one; a command any number.
    static bool is_valid(Option option, const QStringList& arguments)
    {
        if (!std::all_of(arguments.begin(), arguments.end(), is_plain_text))
            return false;
        switch (option) {
        case Option::proxy:
        case Option::remote_command:
            return true;
        case Option::local_forward:
            return arguments.size() == 2;
        case Option::remote_forward:
            return arguments.size() <= 2;
        default:
            return arguments.size() == 1 && is_valid(option, arguments.first());
        }
    }

    static bool is_valid(Option option, const QString& value)
    {
        switch (option) {
        case Option::host_name:
            return uses_only_tokens(value, "%h") && is_importable_host(expand_tokens(value, {{'h', "h"}}));
        case Option::port: {
            static const QRegularExpression digits("^[0-9]{1,5}$");
            return digits.match(value).hasMatch() && value.toInt() >= 1 && value.toInt() <= 65535;
        }
        case Option::user:
            return true;
        case Option::identity_file:
            // Environment references are not followed: their values would end up in the profile.
            return uses_only_tokens(value, "%dhnpru") && !value.contains("${")
                   && (!value.startsWith('~') || is_own_home(value));
        default:
            return true;
        }
    }

    bool is_ignored(const QString& keyword) const
    {
        return std::any_of(ignore_unknown_.begin(), ignore_unknown_.end(),
                           [&](const QString& pattern) { return matches_ssh_pattern(keyword, pattern); });
    }

    std::vector<int> add_host_line(const QStringList& patterns, const std::vector<int>& context)
    {
        HostLine line{patterns, context};
        line.names_only = std::all_of(patterns.begin(), patterns.end(), is_plain_name);
        const int id = int(hosts_.size());
        hosts_.push_back(line);
        std::vector<int> chain = context;
        chain.push_back(id);
        return chain;
    }

    void add_setting(const std::vector<int>& chain, const Setting& setting)
    {
        if (blocks_.empty() || blocks_.back().chain != chain)
            blocks_.push_back(Block{chain, {}});
        blocks_.back().settings.push_back(setting);
    }

    // Relative paths live in ~/.ssh, as ssh reads them for a user's configuration.
    void include(const QString& argument, const Scope& scope, int depth)
    {
        QString pattern = argument;
        if (pattern.startsWith('~')) {
            if (!is_own_home(pattern)) {
                ++unreadable_;
                return;
            }
            pattern = context_.home + pattern.mid(1);
        } else if (QDir::isRelativePath(pattern)) {
            pattern = QDir(context_.home).filePath(".ssh/" + pattern);
        }
        for (const QString& path : expand_glob(pattern)) {
            const QString absolute = QFileInfo(path).absoluteFilePath();
            if (depth + 1 > MAX_INCLUDE_DEPTH || open_files_.contains(absolute)) {
                ++unreadable_;
                continue;
            }
            count_work(files_included_, MAX_INCLUDED_FILES);
            QByteArray bytes;
            try {
                bytes = content_of(path, absolute);
            } catch (const Failure&) {
                ++unreadable_;
                continue;
            }
            open_files_.insert(absolute);
            read_text(bytes, scope, depth + 1);
            open_files_.remove(absolute);
        }
    }

    // A block is looked at only for the aliases it can apply to: those a plain Host line of
    // its chain names, or every alias when its chain holds only patterns.
    void index_blocks()
    {
        for (int b = 0; b < int(blocks_.size()); ++b) {
            const std::vector<int>& chain = blocks_[b].chain;
            const auto named = std::find_if(chain.begin(), chain.end(),
                                            [&](int id) { return hosts_[id].names_only; });
            if (named == chain.end()) {
                global_blocks_.push_back(b);
                continue;
            }
            const QStringList& patterns = hosts_[*named].patterns;
            for (const QString& name : QSet<QString>(patterns.begin(), patterns.end()))
                named_blocks_[name].push_back(b);
        }
    }

    // The plain names of all Host lines, in the order they first appear.
    QStringList aliases()
    {
        QStringList names;
        for (int id = 0; id < int(hosts_.size()); ++id) {
            for (const QString& pattern : hosts_[id].patterns) {
                if (!is_plain_name(pattern))
                    continue;
                std::vector<int>& lines = naming_lines_[pattern];
                if (lines.empty())
                    names << pattern;
                if (lines.empty() || lines.back() != id)
                    lines.push_back(id);
            }
        }
        return names;
    }

    bool chain_matches(const std::vector<int>& chain, const QString& alias) const
    {
        return std::all_of(chain.begin(), chain.end(),
                           [&](int id) { return host_line_matches(hosts_[id], alias); });
    }

    // An alias counts when ssh would enter a Host block that names it.
    bool is_configured(const QString& alias) const
    {
        const std::vector<int>& lines = naming_lines_.value(alias);
        return std::any_of(lines.begin(), lines.end(), [&](int id) {
            return host_line_matches(hosts_[id], alias) && chain_matches(hosts_[id].context, alias);
        });
    }

    std::optional<ResolvedHost> resolve(const QString& alias) const
    {
        const std::vector<int>& named = named_blocks_.value(alias);
        std::vector<int> candidates;
        std::merge(global_blocks_.begin(), global_blocks_.end(), named.begin(), named.end(),
                   std::back_inserter(candidates));
        HostValues values;
        for (int b : candidates) {
            if (!chain_matches(blocks_[b].chain, alias))
                continue;
            for (const Setting& setting : blocks_[b].settings) {
                if (accumulates(setting.option))
                    values.all.push_back(setting);
                else if (!values.has(setting.option))
                    values.first.insert(int(setting.option), setting);
            }
        }
        return profile(alias, values);
    }

    std::optional<ResolvedHost> profile(const QString& alias, const HostValues& values) const
    {
        const QString host = values.has(Option::host_name)
                                 ? expand_tokens(values.value(Option::host_name), {{'h', alias}})
                                 : alias;
        if (!is_importable_host(host))
            return std::nullopt;
        ResolvedHost resolved{Connection(alias, host), {}};
        Connection& c = resolved.profile;
        c.group = IMPORT_GROUP;
        c.protocol = "SSH";
        c.port = values.has(Option::port) ? values.value(Option::port).toInt() : 22;
        c.username = values.value(Option::user);
        if (values.has(Option::identity_file)) {
            c.ssh_auth = "Private key";
            c.ssh_key_path = identity_path(values.value(Option::identity_file), alias, c);
        } else {
            take_agent_options(values, resolved);
        }
        take_proxy(values, resolved);
        take_forwards(values, resolved);
        note_unsupported(values, resolved);
        return resolved;
    }

    // Without a key file ssh offers the agent's keys and then its default key files, unless
    // the file says to use no agent or only the files.
    static void take_agent_options(const HostValues& values, ResolvedHost& resolved)
    {
        Connection& c = resolved.profile;
        c.ssh_auth = AGENT_OR_DEFAULT_KEYS;
        const QString agent = values.value(Option::identity_agent);
        const bool only_files = values.value(Option::identities_only).toLower() == "yes";
        c.ssh_agent = !only_files && agent != "none";
        if (values.has(Option::identity_agent) && agent != "none" && agent != "SSH_AUTH_SOCK"
            && agent != "$SSH_AUTH_SOCK")
            resolved.not_imported << OTHER_IDENTITY_AGENT;
    }

    static void take_proxy(const HostValues& values, ResolvedHost& resolved)
    {
        if (!values.has(Option::proxy))
            return;
        const Setting& proxy = values.first.value(int(Option::proxy));
        if (proxy.keyword == "proxycommand") {
            if (proxy.arguments == QStringList{"none"})
                return;
            if (const std::optional<QStringList> hops = proxy_command_hops(proxy.arguments))
                resolved.profile.jump_hosts = *hops;
            else
                resolved.not_imported << NOT_PROXY_JUMP;
            return;
        }
        const std::optional<QStringList> hops =
            proxy.arguments.size() == 1 ? proxy_jump_hops(proxy.value()) : std::nullopt;
        if (hops)
            resolved.profile.jump_hosts = *hops;
        else
            resolved.not_imported << UNREADABLE_PROXY_JUMP;
    }

    static void take_forwards(const HostValues& values, ResolvedHost& resolved)
    {
        for (const Setting& setting : values.all) {
            const Tunnel::Kind kind = setting.option == Option::local_forward ? Tunnel::Kind::local
                                      : setting.option == Option::remote_forward ? Tunnel::Kind::remote
                                                                                 : Tunnel::Kind::dynamic;
            const std::optional<Tunnel> tunnel = forward_tunnel(kind, setting.arguments);
            if (!tunnel) {
                resolved.not_imported << forward_keyword(kind) + " (" + unmapped_forms(kind) + ")";
            } else if (!resolved.profile.tunnels.contains(*tunnel)) {
                resolved.profile.tunnels.append(*tunnel);
            }
        }
    }

    static QString forward_keyword(Tunnel::Kind kind)
    {
        switch (kind) {
        case Tunnel::Kind::local: return "LocalForward";
        case Tunnel::Kind::remote: return "RemoteForward";
        case Tunnel::Kind::dynamic: return "DynamicForward";
        }
        return {};
    }

    static QString unmapped_forms(Tunnel::Kind kind)
    {
        return kind == Tunnel::Kind::remote ? "SOCKS, Unix sockets or unreadable"
                                            : "Unix sockets or unreadable";
    }

    // Options a profile has no place for, counted where they do something.
    static void note_unsupported(const HostValues& values, ResolvedHost& resolved)
    {
        const std::pair<Option, const char*> options[] = {
            {Option::certificate_file, "CertificateFile"},
            {Option::pkcs11_provider, "PKCS11Provider"},
            {Option::forward_agent, "ForwardAgent"},
            {Option::remote_command, "RemoteCommand"},
        };
        for (const auto& [option, name] : options) {
            const QString value = values.value(option).toLower();
            if (values.has(option) && value != "no" && value != "none")
                resolved.not_imported << name;
        }
    }

    // A jump host that is an alias of this file becomes a reference to its profile; one that
    // names an alias with another user or port reaches that alias's host. Chains that lead in a
    // circle or run past the limit are left out, and said so.
    static void link_jump_hosts(std::vector<ResolvedHost>& hosts)
    {
        QHash<QString, const Connection*> by_alias;
        for (const ResolvedHost& host : hosts)
            by_alias.insert(host.profile.name, &host.profile);
        for (ResolvedHost& host : hosts) {
            for (QString& hop : host.profile.jump_hosts) {
                if (const Connection* alias = by_alias.value(hop)) {
                    hop = alias->id;
                    continue;
                }
                JumpHostAddress address = *parse_jump_host_address(hop);
                if (const Connection* alias = by_alias.value(address.host)) {
                    const bool port_given = hop.contains(':');
                    address.host = alias->host;
                    address.port = port_given ? address.port : alias->port;
                    address.user = address.user.isEmpty() ? alias->username : address.user;
                    hop = jump_host_address_text(address);
                }
            }
        }
        ConnectionList all;
        for (const ResolvedHost& host : hosts)
            all.append(std::make_shared<Connection>(host.profile));
        for (ResolvedHost& host : hosts) {
            try {
                resolve_jump_hosts(host.profile, all);
            } catch (const Failure&) {
                host.profile.jump_hosts.clear();
                host.not_imported << FAULTY_PROXY_JUMP;
            }
        }
    }

    // ssh expands the tokens first and "~" after them.
    QString identity_path(const QString& value, const QString& alias, const Connection& c) const
    {
        const QHash<QChar, QString> tokens{
            {'d', context_.home},
            {'h', c.host},
            {'n', alias},
            {'p', QString::number(c.port)},
            {'r', c.username.isEmpty() ? context_.local_user : c.username},
            {'u', context_.local_user},
        };
        const QString path = expand_tokens(value, tokens);
        return is_own_home(path) ? context_.home + path.mid(1) : path;
    }

    const OpensshContext context_;
    const QString top_;
    const std::atomic<bool>& cancel_;
    QHash<QString, QByteArray> contents_;
    int files_included_ = 0;
    int lines_read_ = 0;
    std::vector<HostLine> hosts_;
    std::vector<Block> blocks_;
    std::vector<int> global_blocks_;
    QHash<QString, std::vector<int>> named_blocks_;
    QHash<QString, std::vector<int>> naming_lines_;
    QStringList ignore_unknown_;
    QSet<QString> open_files_;
    int unreadable_ = 0;
};

}  // namespace

ImportedServers read_openssh_config(const QString& path, const OpensshContext& context,
                                    const std::atomic<bool>& cancel)
{
    ConfigReader reader(context, path, cancel);
    reader.read_top();
    return reader.servers();
}

ImportedServers read_openssh_config(const QString& path, const OpensshContext& context)
{
    const std::atomic<bool> never{false};
    return read_openssh_config(path, context, never);
}
