/*
 * Reads an OpenSSH client configuration, following its Include lines, into one SSH profile per
 * host alias. ConfigReader works in two passes that must run in order: read_top parses every file,
 * recording each Host line in hosts_ and each accepted HostName, Port, User or IdentityFile value
 * in blocks_ under the chain of Host lines in force there; servers() then indexes those blocks by
 * the names they can apply to, lists the aliases, and resolves each one. Unreadable lines, invalid
 * values, failed includes and hosts that cannot be imported all raise one shared counter.
 * Cancelling or going over a work limit throws Failure, which ends the whole import.
 */
#include "import/openssh_config.h"

#include "common/failure.h"
#include "import/openssh_config_line.h"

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
// Counted over every line parsed, including each repeat of a file that is included more than once,
// because only the disk read is cached.
constexpr int MAX_LINES = 200000;

// The options that become profile fields; every other keyword is only checked and then dropped.
enum class Option { host_name, port, user, identity_file };

// Holds an accepted value as written, with its %-tokens still unexpanded.
struct Setting {
    Option option;
    QString value;
};

// A Host line and the Host lines of the include sites around it, which must all match too.
struct HostLine {
    // The line's arguments as written, negated ones included.
    QStringList patterns;
    // Ids in hosts_ of the Host lines in force at the include sites that led to this line's file,
    // outermost first.
    std::vector<int> context;
    // Every pattern is a plain name, so the line matches those names and nothing else.
    bool names_only = true;
};

// Settings that apply to an alias when every Host line of `chain` matches it.
struct Block {
    // Ids in hosts_; empty for settings above the first Host line of the top file, which apply to
    // every alias.
    std::vector<int> chain;
    // In file order.
    std::vector<Setting> settings;
};

// Where a line stands: under which Host lines, or inside a Match block (never applies).
struct Scope {
    // Set after a Match line. A file included from there gets a `never` outer scope, so its Host
    // lines stay `never` too.
    bool never = false;
    // The include context followed by the Host line this line sits under.
    std::vector<int> chain;
};

// "[" is left out here; expand_glob checks it separately.
bool has_wildcard(const QString& pattern) { return pattern.contains('*') || pattern.contains('?'); }

// For example "web-1" is plain, while "web-*" and "!web-1" are not.
bool is_plain_name(const QString& pattern) { return !pattern.startsWith('!') && !has_wildcard(pattern); }

// ssh's Host rule: some pattern matches and no negated pattern does.
bool host_line_matches(const HostLine& line, const QString& alias)
{
    // With patterns {"*", "!bastion"}, alias "db" matches "*" and gives true, while "bastion" hits
    // the negated pattern and gives false at once. A line holding only negated patterns never
    // matches.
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
    // Both allowed sets used here start with "%", so "%%" always passes, but a "%" at the very end
    // fails.
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] != '%')
            continue;
        if (i + 1 >= value.size() || !allowed.contains(value[i + 1]))
            return false;
        ++i;
    }
    return true;
}

// "%%" becomes "%", a token with no entry becomes empty, and a lone trailing "%" is copied as is.
// For example, "%h.lan" with h = "web" gives "web.lan".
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

// "~name/..." refers to another user's home, and every caller treats it as unusable.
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
            // A level without wildcards is joined without listing the folder; whether it exists is
            // only checked at the end.
            if (!has_wildcard(part) && !part.contains('[')) {
                next << QDir(base).filePath(part);
                continue;
            }
            // The converted pattern is anchored to the whole name, and it also handles "[...]"
            // classes.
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
        // Each level replaces the candidates, so a level that matches nothing leaves an empty
        // result.
        found = next;
    }
    // Literal paths that do not exist are dropped here, so an Include of a missing file adds
    // nothing and counts nothing.
    QStringList existing;
    for (const QString& path : found) {
        if (QFileInfo::exists(path))
            existing << path;
    }
    std::sort(existing.begin(), existing.end());
    return existing;
}

// Holds all the state of one import; it is built, read once with read_top, and then asked for
// servers().
class ConfigReader {
public:
    // cancel_ is kept by reference, so the flag must outlive the reader.
    ConfigReader(const OpensshContext& context, const QString& top, const std::atomic<bool>& cancel)
        : context_(context), top_(top), cancel_(cancel)
    {
    }

    void read_top()
    {
        // Marking the top file open makes an Include of itself count as unreadable instead of
        // recursing. A Failure while reading it is not caught, unlike for included files.
        const QString absolute = QFileInfo(top_).absoluteFilePath();
        open_files_.insert(absolute);
        read_text(content_of(top_, absolute), Scope{}, 0);
    }

    ImportedServers servers()
    {
        // The indexes built here depend on blocks_ being complete, so read_top must have run
        // first.
        index_blocks();
        ImportedServers result;
        // aliases() also fills naming_lines_, which is_configured reads.
        for (const QString& alias : aliases()) {
            if (!is_configured(alias))
                continue;
            // An alias whose resulting host is not importable adds one to the unreadable count
            // instead of a profile.
            if (std::optional<Connection> c = resolve(alias))
                result.profiles.push_back(std::move(*c));
            else
                ++unreadable_;
        }
        result.unreadable_lines = unreadable_;
        return result;
    }

private:
    // Each file is read from the disk once per import, however often it is included.
    QByteArray content_of(const QString& path, const QString& absolute)
    {
        // Keyed by absolute path, so a file included from several places is read from disk once
        // but parsed each time.
        const auto known = contents_.constFind(absolute);
        if (known != contents_.cend())
            return *known;
        QByteArray bytes = read_import_file(path);
        contents_.insert(absolute, bytes);
        return bytes;
    }

    void count_work(int& done, int limit)
    {
        // Checked for every line and every included file, so a cancel takes effect within one line
        // of work.
        if (cancel_.load())
            throw Failure(IMPORT_CANCELLED);
        // With a limit of 200000, the 200001st line throws.
        if (++done > limit)
            throw Failure(QString("%1 includes too much to import: more than %2 included files or "
                                  "%3 lines in all.")
                              .arg(QDir::toNativeSeparators(top_))
                              .arg(MAX_INCLUDED_FILES)
                              .arg(MAX_LINES));
    }

    void read_text(QByteArray bytes, const Scope& outer, int depth)
    {
        // Removing the UTF-8 byte order mark keeps it from sticking to the first keyword.
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        // Each Host line in this file stacks onto outer.chain rather than onto the previous Host
        // line, so a second Host line replaces the first.
        Scope scope = outer;
        // A "\r" left by CRLF line ends is trimmed later by split_config_line.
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
            // Inside a file included from a Match block, Host lines cannot leave that block.
            scope = outer.never ? Scope{true, {}} : Scope{false, add_host_line(line.arguments, outer.chain)};
        } else if (keyword == "match") {
            // The Match line's own arguments are not checked; everything up to the next Host line
            // is skipped.
            scope = Scope{true, {}};
        } else if (keyword == "include") {
            // The current scope is passed down, so settings in the included files sit under the
            // Host line before the Include.
            for (const QString& argument : line.arguments)
                include(argument, scope, depth);
        } else if (keyword == "ignoreunknown") {
            // Lowered so the patterns compare with keywords, which split_config_line lowers. Only
            // lines read after this one see the patterns.
            for (const QString& argument : line.arguments)
                ignore_unknown_ << argument.toLower().split(',', Qt::SkipEmptyParts);
        } else if (const std::optional<Option> option = option_of(keyword)) {
            // The value is checked before the scope, so a bad value counts as unreadable even
            // inside a Match block.
            if (line.arguments.size() != 1 || !is_valid(*option, line.arguments.first()))
                ++unreadable_;
            else if (!scope.never)
                add_setting(scope.chain, Setting{*option, line.arguments.first()});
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
        return std::nullopt;
    }

    static bool is_valid(Option option, const QString& value)
    {
        if (!is_plain_text(value))
            return false;
        switch (option) {
        case Option::host_name:
            // A placeholder replaces %h for the check, so "%h.corp" is checked as "h.corp"; the
            // alias replaces it later in profile().
            return uses_only_tokens(value, "%h") && is_importable_host(expand_tokens(value, {{'h', "h"}}));
        case Option::port: {
            static const QRegularExpression digits("^[0-9]{1,5}$");
            // Rejects values such as "0", "70000" and "+22".
            return digits.match(value).hasMatch() && value.toInt() >= 1 && value.toInt() <= 65535;
        }
        case Option::user:
            return true;
        case Option::identity_file:
            // Environment references are not followed: their values would end up in the profile.
            return uses_only_tokens(value, "%dhnpru") && !value.contains("${")
                   && (!value.startsWith('~') || is_own_home(value));
        }
        return false;
    }

    bool is_ignored(const QString& keyword) const
    {
        // The patterns may hold ssh wildcards, such as "gss*".
        return std::any_of(ignore_unknown_.begin(), ignore_unknown_.end(),
                           [&](const QString& pattern) { return matches_ssh_pattern(keyword, pattern); });
    }

    std::vector<int> add_host_line(const QStringList& patterns, const std::vector<int>& context)
    {
        HostLine line{patterns, context};
        line.names_only = std::all_of(patterns.begin(), patterns.end(), is_plain_name);
        // Ids are indexes into hosts_ in reading order, which keeps chains comparable with each
        // other.
        const int id = int(hosts_.size());
        hosts_.push_back(line);
        std::vector<int> chain = context;
        chain.push_back(id);
        return chain;
    }

    void add_setting(const std::vector<int>& chain, const Setting& setting)
    {
        // Only consecutive settings under the same chain share a Block. A chain that comes back
        // later starts a new Block, so blocks_ stays in file order, which resolve relies on for
        // its first-value-wins rule.
        if (blocks_.empty() || blocks_.back().chain != chain)
            blocks_.push_back(Block{chain, {}});
        blocks_.back().settings.push_back(setting);
    }

    // Relative paths live in ~/.ssh, as ssh reads them for a user's configuration.
    void include(const QString& argument, const Scope& scope, int depth)
    {
        // A "~name" form adds one to the unreadable count.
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
            // A file already on the current include path is a cycle and is counted and skipped.
            // Removing it after reading lets the same file be included again at another site.
            if (depth + 1 > MAX_INCLUDE_DEPTH || open_files_.contains(absolute)) {
                ++unreadable_;
                continue;
            }
            // Counting comes before reading, so a failed read still uses up a file of the budget.
            count_work(files_included_, MAX_INCLUDED_FILES);
            QByteArray bytes;
            // Only the read is guarded. A cancel or limit Failure thrown from read_text below
            // still ends the whole import.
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
        // Blocks are visited in increasing index, so every list built here is sorted, as the
        // std::merge in resolve needs.
        for (int b = 0; b < int(blocks_.size()); ++b) {
            const std::vector<int>& chain = blocks_[b].chain;
            // The first plain-name line of the chain is enough: chain_matches needs every line to
            // match, and such a line matches only the names it lists.
            const auto named = std::find_if(chain.begin(), chain.end(),
                                            [&](int id) { return hosts_[id].names_only; });
            if (named == chain.end()) {
                global_blocks_.push_back(b);
                continue;
            }
            const QStringList& patterns = hosts_[*named].patterns;
            // The set removes repeats such as "Host a a", so a block is not listed twice for one
            // name.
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
                // Fills naming_lines_ as it goes, recording each Host line at most once per alias.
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
        // An empty chain matches every alias.
        return std::all_of(chain.begin(), chain.end(),
                           [&](int id) { return host_line_matches(hosts_[id], alias); });
    }

    // An alias counts when ssh would enter a Host block that names it.
    bool is_configured(const QString& alias) const
    {
        // For example, "Host web" inside a file included under "Host db" never applies to web, so
        // web is not listed unless another Host line names it where it matches.
        const std::vector<int>& lines = naming_lines_.value(alias);
        return std::any_of(lines.begin(), lines.end(), [&](int id) {
            return host_line_matches(hosts_[id], alias) && chain_matches(hosts_[id].context, alias);
        });
    }

    std::optional<Connection> resolve(const QString& alias) const
    {
        const std::vector<int>& named = named_blocks_.value(alias);
        std::vector<int> candidates;
        // A block is either global or named, so it is never in both lists, and the merge gives
        // every candidate once in file order.
        std::merge(global_blocks_.begin(), global_blocks_.end(), named.begin(), named.end(),
                   std::back_inserter(candidates));
        QHash<int, QString> values;
        for (int b : candidates) {
            if (!chain_matches(blocks_[b].chain, alias))
                continue;
            for (const Setting& setting : blocks_[b].settings) {
                // The first value wins: "Host web" with "Port 2222" ahead of "Host *" with "Port
                // 22" gives 2222 for web.
                if (!values.contains(int(setting.option)))
                    values.insert(int(setting.option), setting.value);
            }
        }
        return profile(alias, values);
    }

    std::optional<Connection> profile(const QString& alias, const QHash<int, QString>& values) const
    {
        const auto value = [&](Option option) { return values.value(int(option)); };
        // With "HostName %h.lan", alias web gives "web.lan"; without a HostName, the alias itself
        // is the host.
        const QString host = values.contains(int(Option::host_name))
                                 ? expand_tokens(value(Option::host_name), {{'h', alias}})
                                 : alias;
        if (!is_importable_host(host))
            return std::nullopt;
        Connection c(alias, host);
        c.group = IMPORT_GROUP;
        c.protocol = "SSH";
        // Port was already checked to lie in 1..65535, so toInt cannot fail here.
        c.port = values.contains(int(Option::port)) ? value(Option::port).toInt() : 22;
        c.username = value(Option::user);
        if (values.contains(int(Option::identity_file))) {
            c.ssh_auth = "Private key";
            // Must come after host, port and username are set, because the tokens read them from
            // c.
            c.ssh_key_path = identity_path(value(Option::identity_file), alias, c);
        }
        return c;
    }

    // ssh expands the tokens first and "~" after them.
    QString identity_path(const QString& value, const QString& alias, const Connection& c) const
    {
        // %r falls back to the local user when no User is given.
        const QHash<QChar, QString> tokens{
            {'d', context_.home},
            {'h', c.host},
            {'n', alias},
            {'p', QString::number(c.port)},
            {'r', c.username.isEmpty() ? context_.local_user : c.username},
            {'u', context_.local_user},
        };
        const QString path = expand_tokens(value, tokens);
        // For example, "~/.ssh/id_%h" with host web.lan becomes the home folder followed by
        // "/.ssh/id_web.lan".
        return is_own_home(path) ? context_.home + path.mid(1) : path;
    }

    const OpensshContext context_;
    const QString top_;
    const std::atomic<bool>& cancel_;
    // Kept for the whole import so that repeated includes are read from disk once.
    QHash<QString, QByteArray> contents_;
    // Both counters run across all files of the import and are never reset.
    int files_included_ = 0;
    int lines_read_ = 0;
    std::vector<HostLine> hosts_;
    std::vector<Block> blocks_;
    // Indexes of blocks whose chains hold only patterns, in ascending order.
    std::vector<int> global_blocks_;
    QHash<QString, std::vector<int>> named_blocks_;
    // Filled by aliases(): for each plain name, the ids of the Host lines that list it.
    QHash<QString, std::vector<int>> naming_lines_;
    QStringList ignore_unknown_;
    // Only the files on the current include path, not every file read so far.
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
    // The flag is never set, and it lives until the call returns, which the reference held by the
    // reader needs.
    const std::atomic<bool> never{false};
    return read_openssh_config(path, context, never);
}
