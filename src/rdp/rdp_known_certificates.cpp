/*
 * Keeps a file of trusted Remote Desktop certificate fingerprints as a list of lines. Each line
 * holds its raw text and, when it parses as a usable name and a fingerprint, those two fields.
 * load or from_bytes fills the list, and lookup, add, pin and forget read and change it in memory.
 * to_bytes or save then write every line back in order, so lines that did not parse survive
 * unchanged.
 */
#include "rdp/rdp_known_certificates.h"

#include "common/constants.h"
#include "common/failure.h"
#include "common/line_file.h"

#include <QRegularExpression>

#include <algorithm>

QString rdp_certificates_path() { return constants().DATA_DIR + "/rdp_certificates"; }

QString rdp_certificate_entry_name(const QString& host, int port)
{
    // For host "srv" and port 3389 this gives "[srv]:3389"; two spellings of one server are two
    // entries.
    return QString("[%1]:%2").arg(host).arg(port);
}

namespace {

bool is_fingerprint(const QString& text)
{
    // Accepts exactly 32 pairs of uppercase hex digits joined by colons, 95 characters; lowercase
    // digits make the line unreadable.
    static const QRegularExpression form("^([0-9A-F]{2}:){31}[0-9A-F]{2}$");
    return form.match(text).hasMatch();
}

// A blank or a line end inside the name would change what the line means.
bool is_usable_name(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    return !utf8.isEmpty() && !utf8.startsWith('#') &&
           std::none_of(utf8.begin(), utf8.end(), [](char c) {
               return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
           });
}

}  // namespace

RdpKnownCertificates::Line RdpKnownCertificates::parse_line(const QByteArray& text)
{
    Line line{text, {}, {}};
    QByteArray content = text;
    // Only the parsed copy loses a trailing carriage return; text keeps it, so the line is written
    // back with it.
    if (content.endsWith('\r'))
        content.chop(1);
    // simplified trims the ends and folds each whitespace run to one blank, so "  [h]:1   FP "
    // splits into two fields; a blank line gives one field and stays unreadable.
    const QList<QByteArray> fields = content.simplified().split(' ');
    if (fields.size() != 2)
        return line;
    const QString name = QString::fromUtf8(fields[0]);
    const QString fingerprint = QString::fromLatin1(fields[1]);
    // A failing line, such as one starting with '#', keeps an empty name, which lookup, pin and
    // forget never match.
    if (!is_usable_name(name) || !is_fingerprint(fingerprint))
        return line;
    line.name = name;
    line.fingerprint = fingerprint;
    return line;
}

RdpKnownCertificates RdpKnownCertificates::load(const QString& path)
{
    return from_bytes(read_line_file(path, "RDP certificates file"));
}

RdpKnownCertificates RdpKnownCertificates::from_bytes(const QByteArray& bytes)
{
    RdpKnownCertificates store;
    for (const QByteArray& text : split_lines(bytes))
        store.lines_.push_back(parse_line(text));
    return store;
}

std::optional<QString> RdpKnownCertificates::lookup(const QString& name) const
{
    for (const Line& line : lines_) {
        if (!line.name.isEmpty() && line.name == name)
            return line.fingerprint;
    }
    return std::nullopt;
}

void RdpKnownCertificates::add(const QString& name, const QString& fingerprint)
{
    if (!is_usable_name(name))
        throw Failure(QString("Cannot store a certificate under the name \"%1\"").arg(name));
    if (!is_fingerprint(fingerprint))
        throw Failure(QString("\"%1\" is not a SHA-256 fingerprint").arg(fingerprint));
    lines_.push_back(Line{(name + ' ' + fingerprint).toUtf8(), name, fingerprint});
}

void RdpKnownCertificates::pin(const QString& name, const QString& fingerprint)
{
    const auto first = std::find_if(lines_.begin(), lines_.end(), [&](const Line& line) {
        return !line.name.isEmpty() && line.name == name;
    });
    if (first == lines_.end()) {
        add(name, fingerprint);
        return;
    }
    // The found name needs no check, since parse_line or add accepted it; later lines of the same
    // name stay as they are.
    if (!is_fingerprint(fingerprint))
        throw Failure(QString("\"%1\" is not a SHA-256 fingerprint").arg(fingerprint));
    *first = Line{(name + ' ' + fingerprint).toUtf8(), name, fingerprint};
}

int RdpKnownCertificates::forget(const QString& name)
{
    const auto named = [&](const Line& line) { return !line.name.isEmpty() && line.name == name; };
    const int count = int(std::count_if(lines_.begin(), lines_.end(), named));
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(), named), lines_.end());
    return count;
}

QByteArray RdpKnownCertificates::to_bytes() const
{
    QByteArray bytes;
    for (const Line& line : lines_)
        bytes += line.text + '\n';
    return bytes;
}

void RdpKnownCertificates::save(const QString& path) const
{
    write_line_file(path, to_bytes(), "RDP certificates file");
}
