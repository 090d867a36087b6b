/*
 * Hashes a PIN with SHA-256 into hexadecimal text.
 */
#include "lock/pin_hash.h"

#include <QCryptographicHash>

QString pin_hash(const QString& pin)
{
    return QString::fromLatin1(QCryptographicHash::hash(pin.toUtf8(), QCryptographicHash::Sha256).toHex());
}
