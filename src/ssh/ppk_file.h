#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>

// The text layer of a PuTTY PPK version 3 key file: lines, headers and Base64 blocks. Nothing
// here looks at what the values mean.
struct PpkFile {
    QString algorithm;
    // Header values by name; of two lines with the same name the later one counts.
    std::map<QString, QString> values;
    // The decoded "Public-Lines" and "Private-Lines" blocks by name, the later one counting.
    std::map<QString, QByteArray> blocks;

    std::optional<QString> value(const QString& name) const;
    std::optional<QByteArray> block(const QString& name) const;
};

// Splits at LF, CR LF and CR. A line end at the very end makes no extra empty line.
QStringList ppk_lines(const QString& text);

// Decodes standard Base64, skipping characters outside its alphabet; fails on a wrong length
// or misplaced padding.
QByteArray ppk_base64(const QString& text);

// A whole decimal number with an optional sign, or nothing. Values beyond the range of qint64
// are held at its ends.
std::optional<qint64> ppk_whole_number(const QString& text);

// Parses the text of a key file. Fails with "Only PuTTY PPK version 3 is supported" when the
// first line is not a version 3 header, and with a text of its own on any other fault.
PpkFile parse_ppk(const QString& text);

// Where the SSH wire string at `offset` lies: its bytes, and the offset just past them. A
// length running past the end gives what remains; fewer than four bytes left for the length
// fails.
struct PpkFieldSpan {
    qint64 start;
    qint64 size;
    qint64 next;
};
PpkFieldSpan ppk_field_span(const unsigned char* data, qint64 size, qint64 offset);

// The bytes of that string and the next offset.
std::pair<QByteArray, qint64> ppk_field(const QByteArray& blob, qint64 offset);
