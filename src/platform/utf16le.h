#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Credential Manager blobs hold text as UTF-16LE code units without a terminating zero.

QByteArray encode_utf16le(const QString& text);

// The text of a blob; absent when the blob is not UTF-16LE text: an odd number of bytes or a
// surrogate without its partner.
std::optional<QString> decode_utf16le(const QByteArray& blob);
