/*
 * Converts between QString and UTF-16LE blobs, two bytes per code unit, least significant byte
 * first; decoding refuses blobs that are not whole, well-paired UTF-16.
 */
#include "platform/utf16le.h"

#include <QtEndian>

QByteArray encode_utf16le(const QString& text)
{
    QByteArray blob(text.size() * 2, '\0');
    for (int i = 0; i < text.size(); ++i)
        qToLittleEndian(text.at(i).unicode(), blob.data() + 2 * i);
    return blob;
}

std::optional<QString> decode_utf16le(const QByteArray& blob)
{
    if (blob.size() % 2 != 0)
        return std::nullopt;
    QString text(blob.size() / 2, Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(blob.constData() + 2 * i));
    for (int i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // A high surrogate needs a low one next, which ++i then skips; a low one met on its own
        // fails. D83D DE00 passes, D83D 0041 fails.
        if (unit.isHighSurrogate()) {
            if (i + 1 == text.size() || !text.at(i + 1).isLowSurrogate())
                return std::nullopt;
            ++i;
        } else if (unit.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return text;
}
