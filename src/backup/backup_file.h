#pragma once

#include "profiles/profile_file.h"

#include <QByteArray>
#include <QString>

// The encrypted backup file: "QORN2", 16 bytes of salt, 12 bytes of nonce, then the AES-256-GCM
// ciphertext of the profile list followed by its 16-byte tag. The key is scrypt over the
// password; the application's name is authenticated as associated data but never stored.
namespace backup_file {

inline constexpr char MAGIC[] = "QORN2";
inline constexpr int MAGIC_SIZE = 5;
inline constexpr int SALT_SIZE = 16;
inline constexpr int NONCE_SIZE = 12;
inline constexpr int TAG_SIZE = 16;
inline constexpr int HEADER_SIZE = MAGIC_SIZE + SALT_SIZE + NONCE_SIZE;
// Magic, salt, nonce and tag around an empty ciphertext.
inline constexpr int MINIMUM_SIZE = HEADER_SIZE + TAG_SIZE;

// The 32-byte scrypt key (N = 16384, r = 8, p = 1) of the password's UTF-8 bytes.
QByteArray derive_key(const QString& password, const QByteArray& salt);

// The one-line JSON array of every profile's map form, ASCII only.
QByteArray plaintext(const ConnectionList& connections);

// The profiles of a decrypted plaintext, by the rules of profile-file entries.
ConnectionList parse_plaintext(const QByteArray& plaintext);

// The whole file for the given salt and nonce.
QByteArray seal(const QByteArray& plaintext, const QString& password, const QString& app_name,
                const QByteArray& salt, const QByteArray& nonce);

// The plaintext of a whole file. A failed authentication (wrong password, damaged file, other
// application name) throws a Failure with an empty text; other problems say what is wrong.
QByteArray unseal(const QByteArray& file, const QString& password, const QString& app_name);

// A backup of the profiles under fresh salt and nonce from the secure random source.
QByteArray export_bytes(const ConnectionList& connections, const QString& password,
                        const QString& app_name);

// The profiles of a whole backup file.
ConnectionList restore_bytes(const QByteArray& file, const QString& password,
                             const QString& app_name);

}  // namespace backup_file
