/*
 * Parses the text of a PuTTY version 3 key file into its header values and its decoded
 * Public-Lines and Private-Lines blocks, and reads length-prefixed fields from the decoded key
 * data. parse_ppk splits the text with ppk_lines, checks the version tag and keeps each "name:
 * value" header. For each of the two block headers it joins the counted lines that follow and
 * decodes them with ppk_base64. ppk_field_span and ppk_field read a four-byte big-endian length
 * and clamp the field to the bytes left.
 */
#include "ssh/ppk_file.h"

#include "common/failure.h"

#include <algorithm>
#include <limits>

namespace {

const QString VERSION_TAG = "PuTTY-User-Key-File-3";
const QString SEPARATOR = ": ";

bool in_base64_alphabet(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
           u == '+' || u == '/' || u == '=';
}

// Reads the count of a Public-Lines or Private-Lines line.
int line_count(const QString& name, const QString& value)
{
    const std::optional<qint64> count = ppk_whole_number(value);
    if (!count)
        throw Failure(QString("The PPK %1 count \"%2\" is not a whole number").arg(name, value));
    if (*count < 0)
        throw Failure(QString("The PPK %1 count %2 is negative").arg(name, value));
    // A count above int range is clamped here, and the caller clamps it again to the lines that
    // remain.
    return int(std::min<qint64>(*count, std::numeric_limits<int>::max()));
}

}  // namespace

std::optional<QString> PpkFile::value(const QString& name) const
{
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : std::optional<QString>(found->second);
}

std::optional<QByteArray> PpkFile::block(const QString& name) const
{
    const auto found = blocks.find(name);
    return found == blocks.end() ? std::nullopt : std::optional<QByteArray>(found->second);
}

QStringList ppk_lines(const QString& text)
{
    QStringList lines;
    int start = 0;
    int at = 0;
    while (at < text.size()) {
        const QChar c = text[at];
        if (c != '\n' && c != '\r') {
            ++at;
            continue;
        }
        lines.append(text.mid(start, at - start));
        // "\r\n" counts as one break and a lone "\r" or "\n" as one each, so "a\r\nb\rc" gives a,
        // b and c.
        at += (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
        start = at;
    }
    // A final line without a break is kept, while a trailing break adds no empty line.
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

QByteArray ppk_base64(const QString& text)
{
    QByteArray kept;
    kept.reserve(text.size());
    // Characters outside the Base64 alphabet, such as spaces or line breaks, are dropped before
    // the length check.
    for (const QChar c : text) {
        if (in_base64_alphabet(c))
            kept.append(char(c.unicode()));
    }
    const int padding = kept.endsWith("==") ? 2 : kept.endsWith('=') ? 1 : 0;
    const int first_padding = kept.indexOf('=');
    // The kept text must have a length that is a multiple of 4, and '=' may appear only in the
    // last one or two places: "QQ==" passes, "Q=Q=" fails.
    if (kept.size() % 4 != 0 || (first_padding >= 0 && first_padding < kept.size() - padding))
        throw Failure("The PPK file holds Base64 data of a wrong length");
    return QByteArray::fromBase64(kept);
}

std::optional<qint64> ppk_whole_number(const QString& text)
{
    int at = 0;
    const bool negative = text.startsWith('-');
    if (negative || text.startsWith('+'))
        at = 1;
    // Empty text or a lone sign is not a number.
    if (at == text.size())
        return std::nullopt;
    qint64 number = 0;
    const qint64 limit = std::numeric_limits<qint64>::max();
    for (; at < text.size(); ++at) {
        const ushort digit = text[at].unicode();
        if (digit < '0' || digit > '9')
            return std::nullopt;
        // On overflow the value saturates at the largest qint64 instead of wrapping, so
        // "99999999999999999999" gives 9223372036854775807.
        number = number > (limit - (digit - '0')) / 10 ? limit : number * 10 + (digit - '0');
    }
    return negative ? -number : number;
}

PpkFile parse_ppk(const QString& text)
{
    const QStringList lines = ppk_lines(text);
    if (lines.isEmpty())
        throw Failure("The PPK file is empty");
    PpkFile file;
    const int tag_end = lines[0].indexOf(SEPARATOR);
    if (tag_end < 0 || lines[0].left(tag_end) != VERSION_TAG)
        throw Failure("Only PuTTY PPK version 3 is supported");
    file.algorithm = lines[0].mid(tag_end + SEPARATOR.size());
    int at = 1;
    while (at < lines.size()) {
        const QString& line = lines[at];
        const int split = line.indexOf(SEPARATOR);
        if (split < 0)
            throw Failure(QString("Line %1 of the PPK file is not a \"name: value\" header")
                              .arg(at + 1));
        const QString name = line.left(split);
        const QString value = line.mid(split + SEPARATOR.size());
        ++at;
        if (name != "Public-Lines" && name != "Private-Lines") {
            // A repeated header keeps its last value.
            file.values[name] = value;
            continue;
        }
        // A count beyond the remaining lines takes only those lines, so a short file yields a
        // shorter block instead of reading past the end.
        const int count = std::min(line_count(name, value), int(lines.size()) - at);
        file.blocks[name] = ppk_base64(lines.mid(at, count).join(QString()));
        at += count;
    }
    return file;
}

PpkFieldSpan ppk_field_span(const unsigned char* data, qint64 size, qint64 offset)
{
    // Four bytes must remain at offset for the length prefix.
    if (offset < 0 || size - offset < 4)
        throw Failure("The PPK key data ends too early");
    const unsigned char* length_bytes = data + offset;
    const qint64 length = qint64(length_bytes[0]) << 24 | qint64(length_bytes[1]) << 16 |
                          qint64(length_bytes[2]) << 8 | qint64(length_bytes[3]);
    const qint64 start = offset + 4;
    // size is clamped to the bytes left, while next still adds the full stated length. With 10
    // bytes, offset 0 and length 100, this gives start 4, size 6 and next 104, past the end of the
    // data.
    return {start, std::min(length, size - start), start + length};
}

std::pair<QByteArray, qint64> ppk_field(const QByteArray& blob, qint64 offset)
{
    const PpkFieldSpan span = ppk_field_span(
        reinterpret_cast<const unsigned char*>(blob.constData()), blob.size(), offset);
    // Returns the field's bytes together with the offset of the field that follows.
    return {blob.mid(int(span.start), int(span.size)), span.next};
}
