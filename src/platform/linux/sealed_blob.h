#pragma once

#include "platform/data_protection.h"

#include <QByteArray>
#include <QString>

#include <array>

// The protected blobs of the Linux data protection, whichever store keeps the master key:
// "KSDP", version 1, description length (4 bytes, big-endian), description in UTF-8, 12-byte
// nonce, AES-256-GCM ciphertext, 16-byte tag; everything before the nonce is authenticated too.
namespace platform::linux_backend {

inline const QString UNDECRYPTABLE = QStringLiteral("The data cannot be decrypted by the current user.");

// A 32-byte master key that is wiped when it goes out of scope.
class MasterKey {
public:
    static constexpr int SIZE = 32;

    MasterKey();
    ~MasterKey();
    MasterKey(const MasterKey& other);
    MasterKey& operator=(const MasterKey& other);

    // The key held in `bytes`, which are wiped; fails unless they are exactly SIZE bytes.
    static Outcome<MasterKey> take(QByteArray& bytes);
    // A fresh key from the system's random source.
    static Outcome<MasterKey> random();

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    // A copy of the key bytes; the caller wipes it.
    QByteArray bytes() const;

private:
    std::array<unsigned char, SIZE> bytes_;
};

// A blob whose framing has been checked, not yet its content.
struct FramedBlob {
    QByteArray authenticated;  // magic to the end of the description
    QString description;
    QByteArray nonce;
    QByteArray sealed;
    QByteArray tag;
};

Outcome<QByteArray> seal_blob(const MasterKey& key, const QByteArray& data, const QString& description);

// Fails with "The data is not a protected blob." when the framing is wrong.
Outcome<FramedBlob> frame_of(const QByteArray& blob);

// Fails with UNDECRYPTABLE when the key is not the one the blob was sealed with, or the blob
// was changed.
Outcome<UnprotectedData> open_blob(const MasterKey& key, const FramedBlob& blob);

}  // namespace platform::linux_backend
