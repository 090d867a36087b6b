/*
 * Holds a server key's type name and wire-form blob, derives the OpenSSH-style SHA-256 fingerprint
 * from the blob alone, compares keys by both parts, and reads the type string at the head of a
 * blob.
 */
#include "ssh/host_key.h"

#include <QCryptographicHash>

#include <utility>

HostKey::HostKey(QString type_name, QByteArray blob)
    : type_name_(std::move(type_name)), blob_(std::move(blob))
{
}

QString HostKey::fingerprint() const
{
    const QByteArray digest = QCryptographicHash::hash(blob_, QCryptographicHash::Sha256);
    return "SHA256:" + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

bool HostKey::operator==(const HostKey& other) const
{
    return type_name_ == other.type_name_ && blob_ == other.blob_;
}

QByteArray key_blob_type(const QByteArray& blob)
{
    if (blob.size() < 4)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
    // The first four bytes are a big-endian length: 00 00 00 0b means the next 11 bytes are the
    // type name.
    const quint32 length = quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 |
                           quint32(bytes[2]) << 8 | quint32(bytes[3]);
    // A length larger than the bytes that follow it yields empty rather than a cut-short name.
    if (length > quint32(blob.size() - 4))
        return {};
    return blob.mid(4, int(length));
}
