#include "pg/database_url.h"

#include "common/failure.h"

#include <QHostAddress>
#include <QMap>
#include <QRegExp>

#include <libpq-fe.h>

namespace database_url {
namespace {

using Options = QMap<QString, QString>;

// libpq's own reading, so that both forms and every escape mean here what they mean to libpq.
Options parse(const QString& text)
{
    char* error = nullptr;
    const QByteArray utf8 = text.trimmed().toUtf8();
    PQconninfoOption* options = PQconninfoParse(utf8.constData(), &error);
    if (!options) {
        // A failure without a message is reported as out of memory.
        const QString reason = error ? QString::fromUtf8(error).trimmed() : QString("out of memory");
        PQfreemem(error);
        throw Failure("The database address cannot be read: " + reason);
    }
    Options found;
    // The option array ends with a null keyword; only options that the text set carry a value and
    // are kept.
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (option->val)
            found.insert(QString::fromUtf8(option->keyword), QString::fromUtf8(option->val));
    }
    PQconninfoFree(options);
    return found;
}

bool is_url(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.startsWith("postgresql://") || trimmed.startsWith("postgres://");
}

// The URL's userinfo loses ":password"; its query loses "password=…".
QString url_without_password(const QString& text)
{
    QString url = text.trimmed();
    // The authority runs from after "://" to the first "/" or "?", and its userinfo ends at the
    // last "@" inside it.
    const int authority = url.indexOf("://") + 3;
    int end = url.indexOf(QRegExp("[/?]"), authority);
    if (end < 0)
        end = url.size();
    const int at = url.lastIndexOf('@', end - 1);
    if (at >= authority) {
        const int colon = url.indexOf(':', authority);
        if (colon >= 0 && colon < at) {
            url.remove(colon, at - colon);
            end -= at - colon;
        }
    }
    // Query pairs other than password keep their order; when none remain the "?" goes too.
    const int query = url.indexOf('?', end);
    if (query < 0)
        return url;
    QStringList kept;
    for (const QString& pair : url.mid(query + 1).split('&', Qt::SkipEmptyParts)) {
        if (pair.section('=', 0, 0) != "password")
            kept.append(pair);
    }
    return url.left(query) + (kept.isEmpty() ? QString() : "?" + kept.join('&'));
}

QString quoted_value(const QString& value)
{
    QString escaped = value;
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again: it's becomes 'it\'s'.
    escaped.replace('\\', "\\\\").replace('\'', "\\'");
    return "'" + escaped + "'";
}

QStringList hosts_of(const Options& options)
{
    const QString addresses = options.value("hostaddr");
    const QString names = options.value("host");
    // hostaddr, when given, is used instead of host; an empty entry stays empty and counts as a
    // local socket.
    QStringList hosts = (addresses.isEmpty() ? names : addresses).split(',');
    for (QString& host : hosts)
        host = host.trimmed();
    return hosts;
}

bool is_loopback_host(const QString& host)
{
    // An empty host is the default local socket; a path or '@' is a local socket too.
    if (host.isEmpty() || host.startsWith('/') || host.startsWith('@') || host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    // Anything else counts only when it reads as an IP address in the loopback range; a host name
    // other than localhost never does.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Every mode except verify-full.
const QStringList WEAKER_MODES = {"disable", "allow", "prefer", "require", "verify-ca"};

}  // namespace

void check(const QString& text)
{
    // parse is called only for its throw; the options are discarded.
    if (text.trimmed().isEmpty())
        throw Failure("Give the address of the database");
    parse(text);
}

QString without_password(const QString& text)
{
    // A URL keeps its own form; a key=value text is rebuilt from libpq's reading, with every value
    // quoted and the keys in the map's order.
    if (is_url(text))
        return url_without_password(text);
    QStringList pairs;
    const Options options = parse(text);
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        if (it.key() != "password")
            pairs.append(it.key() + "=" + quoted_value(it.value()));
    }
    return pairs.join(' ');
}

QString password_in(const QString& text) { return parse(text).value("password"); }

QString label(const QString& text)
{
    const Options options = parse(text);
    const QString user = options.value("user");
    // For example, "host=db user=ann" gives "ann@db:5432/ann", with the database defaulting to the
    // user name.
    const QString host = options.value("host", options.value("hostaddr", "localhost"));
    const QString port = options.value("port", "5432");
    const QString database = options.value("dbname", user);
    return (user.isEmpty() ? QString() : user + "@") + host + ":" + port + "/" + database;
}

bool is_loopback(const QString& text)
{
    for (const QString& host : hosts_of(parse(text))) {
        if (!is_loopback_host(host))
            return false;
    }
    // A text whose every host is local, including one with no host at all, counts as loopback.
    return true;
}

QString effective_ssl_mode(const QString& text)
{
    const QString asked = parse(text).value("sslmode");
    if (!asked.isEmpty())
        return asked;
    // Without an explicit mode, a remote server gets verify-full, the same mode that
    // connect_parameters adds.
    return is_loopback(text) ? QString("prefer") : QString("verify-full");
}

QString ssl_warning(const QString& text)
{
    const QString mode = effective_ssl_mode(text);
    // Loopback connections never warn, whatever their mode.
    if (is_loopback(text) || !WEAKER_MODES.contains(mode))
        return QString();
    if (mode == "verify-ca")
        return "sslmode=verify-ca checks the certificate but not that it was made for this host: "
               "a server with any certificate of the same authority can pose as this one.";
    if (mode == "require")
        return "sslmode=require encrypts but does not check who answers: anyone on the way can "
               "pose as the server and read the list and the password.";
    // This covers disable, allow and prefer.
    return QString("sslmode=%1 may send the list and the password unencrypted over the network.").arg(mode);
}

ConnectParameters connect_parameters(const QString& text, const QString& password)
{
    const Options given = parse(text);
    ConnectParameters parameters;
    // libpq reads the first dbname as a whole connection text; later keywords add to it.
    const auto add = [&](const char* keyword, const QString& value) {
        // A keyword the text already sets is not added again, so the text's own sslmode or
        // password wins; dbname is exempt because it carries the whole text.
        if (keyword != QByteArray("dbname") && given.contains(keyword))
            return;
        parameters.keywords.append(keyword);
        parameters.values.append(value.toUtf8());
    };
    // Passing the whole text as dbname lets libpq expand it, URL or key=value, before the added
    // keywords apply.
    add("dbname", text.trimmed());
    // An empty password adds no password keyword.
    if (!password.isEmpty())
        add("password", password);
    // Only non-local connections get verify-full added.
    if (!is_loopback(text))
        add("sslmode", "verify-full");
    add("application_name", "Kestrune");
    add("client_encoding", "UTF8");
    add("keepalives", "1");
    add("keepalives_idle", "10");
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    return parameters;
}

}  // namespace database_url
