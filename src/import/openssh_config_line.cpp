/*
 * Splits single ssh_config lines the way ssh does and answers the reader's questions about
 * keywords and host patterns. split_config_line trims the line, takes the keyword up to a blank or
 * "=", skips the separator, and hands the rest to split_arguments for quoting and escapes. The
 * keyword set is built once on first use. Pattern matching is passed on to matches_wildcard.
 */
#include "import/openssh_config_line.h"

#include "common/wildcard.h"

#include <QSet>

namespace {

// Only space and tab separate words; other whitespace is trimmed, and only at the end of a line.
bool is_blank(QChar ch) { return ch == ' ' || ch == '\t'; }

// The keywords of ssh_config, and the retired ones ssh still reads without failing.
const QSet<QString>& openssh_keywords()
{
    // A function-local static is initialised once, even when threads race to it.
    static const QSet<QString> keywords = [] {
        const char* names[] = {
            "host", "match", "addkeystoagent", "addressfamily", "batchmode", "bindaddress",
            "bindinterface", "canonicaldomains", "canonicalizefallbacklocal",
            "canonicalizehostname", "canonicalizemaxdots", "canonicalizepermittedcnames",
            "casignaturealgorithms", "certificatefile", "channeltimeout", "checkhostip", "ciphers",
            "clearallforwardings", "compression", "connectionattempts", "connecttimeout",
            "controlmaster", "controlpath", "controlpersist", "dynamicforward",
            "enableescapecommandline", "enablesshkeysign", "escapechar", "exitonforwardfailure",
            "fingerprinthash", "forkafterauthentication", "forwardagent", "forwardx11",
            "forwardx11timeout", "forwardx11trusted", "gatewayports", "globalknownhostsfile",
            "gssapiauthentication", "gssapiclientidentity", "gssapidelegatecredentials",
            "gssapikeyexchange", "gssapirenewalforcesrekey", "gssapiserveridentity",
            "gssapitrustdns", "gssapikexalgorithms", "hashknownhosts",
            "hostbasedacceptedalgorithms", "hostbasedauthentication", "hostkeyalgorithms",
            "hostkeyalias", "hostname", "identitiesonly", "identityagent", "identityfile",
            "ignoreunknown", "include", "ipqos", "kbdinteractiveauthentication",
            "kbdinteractivedevices", "kexalgorithms", "knownhostscommand", "localcommand",
            "localforward", "loglevel", "logverbose", "macs", "nohostauthenticationforlocalhost",
            "numberofpasswordprompts", "obscurekeystroketiming", "passwordauthentication",
            "permitlocalcommand", "permitremoteopen", "pkcs11provider", "port",
            "preferredauthentications", "proxycommand", "proxyjump", "proxyusefdpass",
            "pubkeyacceptedalgorithms", "pubkeyauthentication", "refuseconnection", "rekeylimit",
            "remotecommand", "remoteforward", "requesttty", "requiredrsasize", "revokedhostkeys",
            "securitykeyprovider", "sendenv", "serveralivecountmax", "serveraliveinterval",
            "sessiontype", "setenv", "stdinnull", "streamlocalbindmask", "streamlocalbindunlink",
            "stricthostkeychecking", "syslogfacility", "tag", "tcpkeepalive", "tunnel",
            "tunneldevice", "updatehostkeys", "user", "userknownhostsfile", "verifyhostkeydns",
            "versionaddendum", "visualhostkey", "warnweakcrypto", "xauthlocation",
            // Older names and retired options that ssh still accepts.
            "challengeresponseauthentication", "dsaauthentication", "pubkeyacceptedkeytypes",
            "hostbasedkeytypes", "protocol", "cipher", "rsaauthentication",
            "rhostsrsaauthentication", "rhostsauthentication", "compressionlevel", "useroaming",
            "useprivilegedport", "fallbacktorsh", "usersh", "globalknownhostsfile2",
            "userknownhostsfile2", "afstokenpassing", "kerberosauthentication",
            "kerberostgtpassing", "smartcarddevice", "skeyauthentication", "tisauthentication",
            "usekeychain",
        };
        // Stored in lower case because split_config_line lowers the keyword before the lookup.
        QSet<QString> set;
        for (const char* name : names)
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return keywords;
}

// ssh's argument splitting: blanks separate, single or double quotes group, a backslash
// escapes a quote, a backslash or (outside quotes) a blank; a word starting with "#" ends the
// line. Empty when a quote is left open.
std::optional<QStringList> split_arguments(const QString& s)
{
    QStringList arguments;
    int i = 0;
    const int n = s.size();
    while (i < n) {
        if (is_blank(s[i])) {
            ++i;
            continue;
        }
        // "#" ends the line only at the start of a word, so "a#b" stays one word.
        if (s[i] == '#')
            break;
        QString word;
        QChar quote;
        for (; i < n; ++i) {
            const QChar ch = s[i];
            // A backslash before any other character is kept, so "C:\dir" keeps its backslash.
            // Only a space, not a tab, can be escaped.
            if (ch == '\\' && i + 1 < n
                && (s[i + 1] == '\'' || s[i + 1] == '"' || s[i + 1] == '\\'
                    || (quote.isNull() && s[i + 1] == ' '))) {
                word += s[++i];
            } else if (quote.isNull() && is_blank(ch)) {
                break;
            } else if (quote.isNull() && (ch == '"' || ch == '\'')) {
                // A quote may open in mid-word: ab"c d" gives "abc d".
                quote = ch;
            } else if (!quote.isNull() && ch == quote) {
                quote = QChar();
            } else {
                word += ch;
            }
        }
        if (!quote.isNull())
            return std::nullopt;
        // An empty pair of quotes gives an empty argument.
        arguments << word;
    }
    return arguments;
}

}  // namespace

SplitLine split_config_line(const QString& text)
{
    int end = text.size();
    // The trimmed characters include "\r", so files with CRLF line ends read the same.
    while (end > 0 && QStringLiteral(" \t\r\n\f").contains(text[end - 1]))
        --end;
    int start = 0;
    while (start < end && is_blank(text[start]))
        ++start;
    // A blank or comment line is neither a line nor unreadable.
    if (start == end || text[start] == '#')
        return {};
    int i = start;
    // "Port=22", "Port = 22" and "Port 22" all give keyword "port" with argument "22". Only one
    // "=" is skipped.
    while (i < end && !is_blank(text[i]) && text[i] != '=')
        ++i;
    const QString keyword = text.mid(start, i - start).toLower();
    // The keyword and its value are parted by blanks, by "=", or by "=" between blanks.
    while (i < end && is_blank(text[i]))
        ++i;
    if (i < end && text[i] == '=')
        ++i;
    while (i < end && is_blank(text[i]))
        ++i;
    // A line such as "=22" has an empty keyword, and a lone "Port" has nothing after it; both are
    // unreadable.
    if (keyword.isEmpty() || i == end)
        return {std::nullopt, true};
    const std::optional<QStringList> arguments = split_arguments(text.mid(i, end - i));
    // Empty when the value is only a comment, as in "Port #x".
    if (!arguments || arguments->isEmpty())
        return {std::nullopt, true};
    return {ConfigLine{keyword, *arguments}, false};
}

bool is_openssh_keyword(const QString& keyword) { return openssh_keywords().contains(keyword); }

bool matches_ssh_pattern(const QString& text, const QString& pattern)
{
    return matches_wildcard(text, pattern);
}
