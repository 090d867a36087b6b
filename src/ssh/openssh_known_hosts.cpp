/*
 * Reads the user's OpenSSH known_hosts into parsed lines and tells which keys it trusts or revokes
 * for a host and port. from_bytes keeps only the lines parse_line accepts. trusted and revoked
 * build the "[host]:port" name in lower case and test each line with applies. applies checks a
 * hashed line by HMAC-SHA1 of the name, and a plain line by its comma-separated patterns.
 */
#include "ssh/openssh_known_hosts.h"

#include "common/wildcard.h"
#include "ssh/known_hosts.h"

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>

namespace {

// A known_hosts file a person keeps is small; a larger one is not read into memory.
constexpr qint64 MAX_FILE_BYTES = 16 * 1024 * 1024;

QList<QByteArray> blank_separated(const QByteArray& text)
{
    QList<QByteArray> fields;
    // simplified turns tabs and runs of whitespace into single spaces, so fields are split on any
    // whitespace.
    for (const QByteArray& field : text.simplified().split(' ')) {
        if (!field.isEmpty())
            fields << field;
    }
    return fields;
}

// OpenSSH hashes a name as HMAC-SHA1 keyed with a random salt.
QByteArray hashed_name(const QByteArray& salt, const QString& name)
{
    return QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1);
}

}  // namespace

QString openssh_known_hosts_path() { return QDir::home().filePath(".ssh/known_hosts"); }

OpensshKnownHosts OpensshKnownHosts::load(const QString& path)
{
    QFile file(path);
    // A file over 16 MiB is treated as absent rather than read in part.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_FILE_BYTES)
        return {};
    return from_bytes(file.read(MAX_FILE_BYTES));
}

OpensshKnownHosts OpensshKnownHosts::from_bytes(const QByteArray& bytes)
{
    OpensshKnownHosts store;
    for (const QByteArray& text : bytes.split('\n')) {
        Line line;
        if (parse_line(text, line))
            store.lines_.push_back(std::move(line));
    }
    return store;
}

bool OpensshKnownHosts::parse_line(const QByteArray& text, Line& line)
{
    QList<QByteArray> fields = blank_separated(text);
    // Blank lines, comments and markers other than @revoked, such as @cert-authority, are skipped.
    if (fields.isEmpty() || fields[0].startsWith('#'))
        return false;
    if (fields[0].startsWith('@')) {
        if (fields[0] != "@revoked")
            return false;
        line.revoked = true;
        fields.removeFirst();
    }
    if (fields.size() < 3)
        return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(fields[2], QByteArray::AbortOnBase64DecodingErrors);
    // The key type field must agree with the type recorded inside the decoded blob, or the line is
    // skipped.
    if (!decoded || decoded.decoded.isEmpty() || key_blob_type(decoded.decoded) != fields[1])
        return false;
    line.key = HostKey(QString::fromUtf8(fields[1]), decoded.decoded);
    if (fields[0].startsWith("|1|")) {
        const QList<QByteArray> parts = fields[0].split('|');
        // "|1|abc|def" splits into "", "1", "abc", "def", so a valid hashed name gives exactly
        // four parts.
        if (parts.size() != 4)
            return false;
        line.salt = QByteArray::fromBase64(parts[2]);
        line.hash = QByteArray::fromBase64(parts[3]);
        return !line.salt.isEmpty() && !line.hash.isEmpty();
    }
    for (const QByteArray& pattern : fields[0].split(',')) {
        if (!pattern.isEmpty())
            line.patterns << QString::fromUtf8(pattern).toLower();
    }
    return !line.patterns.isEmpty();
}

bool OpensshKnownHosts::applies(const Line& line, const QString& name)
{
    if (!line.hash.isEmpty())
        return hashed_name(line.salt, name) == line.hash;
    bool matched = false;
    for (const QString& pattern : line.patterns) {
        const bool negated = pattern.startsWith('!');
        // A matching negated pattern rejects the line at once, whatever else matched:
        // "*.lan,!a.lan" applies to b.lan but not to a.lan.
        if (matches_wildcard(name, negated ? pattern.mid(1) : pattern)) {
            if (negated)
                return false;
            matched = true;
        }
    }
    return matched;
}

std::map<QString, HostKey> OpensshKnownHosts::trusted(const QString& host, int port) const
{
    // ssh looks host names up in lower case, as it wrote them.
    const QString name = known_hosts_entry_name(host.toLower(), port);
    std::map<QString, HostKey> keys;
    for (const Line& line : lines_) {
        if (!line.revoked && applies(line, name))
            keys.emplace(line.key.type_name(), line.key);
    }
    return keys;
}

bool OpensshKnownHosts::revoked(const QString& host, int port, const HostKey& key) const
{
    const QString name = known_hosts_entry_name(host.toLower(), port);
    for (const Line& line : lines_) {
        // A revoked line counts only for the exact key it holds; other keys of the same host are
        // not affected by it.
        if (line.revoked && line.key == key && applies(line, name))
            return true;
    }
    return false;
}
