/*
 * Reads, searches and edits a known_hosts file line by line. Each line keeps its original text
 * beside the plain names and the key parsed from it, so comments, markers, hashed names and
 * unparseable lines are written back unchanged. lookup collects keys by type for an exact name,
 * add appends a line, and forget takes a name off every line, dropping any line left with no name.
 * save writes each line's text back.
 */
#include "ssh/known_hosts.h"

#include "common/constants.h"
#include "common/failure.h"
#include "common/line_file.h"

#include <algorithm>

QString known_hosts_path() { return constants().DATA_DIR + "/known_hosts"; }

QString known_hosts_entry_name(const QString& host, int port)
{
    // Port 22 gives the bare host; host "server" with port 2222 gives "[server]:2222".
    if (port == 22)
        return host;
    return QString("[%1]:%2").arg(host).arg(port);
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Runs of blanks count as one separator, and leading or trailing ones add no empty field: "  a \tb
// " gives "a" and "b".
QList<QByteArray> blank_separated(const QByteArray& text)
{
    QList<QByteArray> fields;
    int at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_blank(text[at]))
            ++at;
        const int start = at;
        while (at < text.size() && !is_blank(text[at]))
            ++at;
        if (at > start)
            fields.append(text.mid(start, at - start));
    }
    return fields;
}

// A host name that stands for itself, as opposed to a pattern or a negation, which this store
// carries along but never matches.
bool is_plain_name(const QByteArray& name)
{
    return !name.isEmpty() && !name.startsWith('!') && !name.contains('*') && !name.contains('?');
}

// The first string of a public key blob: the key type it says it is.
QByteArray blob_type(const QByteArray& blob)
{
    if (blob.size() < 4)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
    const quint32 length = quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 |
                           quint32(bytes[2]) << 8 | quint32(bytes[3]);
    if (length > quint32(blob.size() - 4))
        return {};
    return blob.mid(4, int(length));
}

}  // namespace

KnownHosts::Line KnownHosts::parse_line(const QByteArray& text)
{
    Line line{text, {}, {}};
    QByteArray content = text;
    if (content.endsWith('\r'))
        content.chop(1);
    const QList<QByteArray> fields = blank_separated(content);
    // Comments, marker lines such as @revoked, and hashed names starting with "|" keep their text
    // but get no names, so lookup never matches them.
    if (fields.size() < 3 || fields[0].startsWith('#') || fields[0].startsWith('@') ||
        fields[0].startsWith('|'))
        return line;
    const auto decoded = QByteArray::fromBase64Encoding(fields[2],
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // The base64 must decode cleanly, and the blob's own type must equal the type field; otherwise
    // the line keeps its text and matches nothing.
    if (!decoded || decoded.decoded.isEmpty() || blob_type(decoded.decoded) != fields[1])
        return line;
    // Patterns and negations in a name list are skipped, so "host,*.lan" gives the line the single
    // name "host".
    for (const QByteArray& name : fields[0].split(',')) {
        if (is_plain_name(name))
            line.names.push_back(QString::fromUtf8(name));
    }
    line.key = HostKey(QString::fromUtf8(fields[1]), decoded.decoded);
    return line;
}

KnownHosts KnownHosts::load(const QString& path)
{
    return from_bytes(read_line_file(path, "known hosts file"));
}

KnownHosts KnownHosts::from_bytes(const QByteArray& bytes)
{
    KnownHosts store;
    for (const QByteArray& text : split_lines(bytes))
        store.lines_.push_back(parse_line(text));
    return store;
}

std::map<QString, HostKey> KnownHosts::lookup(const QString& name) const
{
    std::map<QString, HostKey> keys;
    for (const Line& line : lines_) {
        for (const QString& candidate : line.names) {
            // emplace keeps the first key of each type in file order, so a later line with the
            // same name and type is ignored.
            if (candidate == name)
                keys.emplace(line.key.type_name(), line.key);
        }
    }
    return keys;
}

void KnownHosts::add(const QString& name, const HostKey& key)
{
    // A blank, comma or line end inside the name would change what the line means.
    const QByteArray utf8 = name.toUtf8();
    // A name must be plain, must not start like a comment, marker or hashed entry, and must hold
    // no comma, blank, control character or DEL.
    const bool usable = is_plain_name(utf8) && !utf8.startsWith('#') && !utf8.startsWith('@') &&
                        !utf8.startsWith('|') &&
                        std::none_of(utf8.begin(), utf8.end(), [](char c) {
                            return c == ',' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
                        });
    if (!usable)
        throw Failure(QString("Cannot store a host key under the name \"%1\"").arg(name));
    const QByteArray text = utf8 + ' ' + key.type_name().toUtf8() + ' ' +
                            key.blob().toBase64();
    // The new line's names hold `name` as given, with its text exactly what to_bytes will write.
    lines_.push_back(Line{text, {name}, key});
}

int KnownHosts::forget(const QString& name)
{
    int named = 0;
    for (auto line = lines_.begin(); line != lines_.end();) {
        if (std::find(line->names.begin(), line->names.end(), name) == line->names.end()) {
            ++line;
            continue;
        }
        ++named;
        // The names are the line's first field; everything after it stays as it was.
        const int names_end = int(std::find_if(line->text.begin(), line->text.end(), is_blank) - line->text.begin());
        QList<QByteArray> others = line->text.left(names_end).split(',');
        others.removeAll(name.toUtf8());
        if (others.isEmpty()) {
            // A line left with no name is removed entirely; erase returns the next line, so the
            // loop does not advance again.
            line = lines_.erase(line);
            continue;
        }
        *line = parse_line(others.join(',') + line->text.mid(names_end));
        ++line;
    }
    // The count is of lines that carried the name, so one name on three lines gives 3.
    return named;
}

QByteArray KnownHosts::to_bytes() const
{
    QByteArray bytes;
    for (const Line& line : lines_)
        bytes += line.text + '\n';
    return bytes;
}

void KnownHosts::save(const QString& path) const
{
    write_line_file(path, to_bytes(), "known hosts file");
}
