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
