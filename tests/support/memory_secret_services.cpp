/*
 * In-memory doubles for Credential Manager and the Data Protection API, plus a guard that installs
 * them. The credential double keeps GenericCredentials in a map keyed by target name and logs each
 * call before checking its failure flags. Protected blobs are a QDataStream of a marker, the user,
 * the description and the scrambled data, which unprotect reads back and checks.
 */
#include "support/memory_secret_services.h"

#include "platform/utf16le.h"
#include "support/test_environment.h"

#include <QDataStream>
#include <QIODevice>

using platform::Done;
using platform::GenericCredential;
using platform::Outcome;
using platform::UnprotectedData;

namespace {

const QByteArray BLOB_MAGIC = "memory-dpapi";

QByteArray scrambled(QByteArray bytes)
{
    // XOR with one fixed byte is its own inverse, so the same function scrambles and unscrambles.
    for (char& byte : bytes)
        byte = char(byte ^ 0x5a);
    return bytes;
}

}  // namespace

Outcome<GenericCredential> MemoryCredentialManager::read(const QString& target_name)
{
    calls << "read " + target_name;
    // The flags are checked before the lookup, so a refused read does not tell whether the
    // credential exists.
    if (unavailable || refuse_reads)
        return Outcome<GenericCredential>::failed("Credential Manager refused to read.");
    const auto found = credentials.find(target_name);
    if (found == credentials.end())
        return Outcome<GenericCredential>::missing("Element not found.");
    return found->second;
}

Outcome<> MemoryCredentialManager::write(const GenericCredential& credential)
{
    calls << "write " + credential.target_name;
    if (unavailable || refuse_writes)
        return Outcome<>::failed("Credential Manager refused to write.");
    // A blob of exactly MAX_BLOB_SIZE bytes is accepted; one byte more fails and leaves any stored
    // credential unchanged.
    if (credential.blob.size() > MAX_BLOB_SIZE)
        return Outcome<>::failed("The parameter is incorrect.");
    credentials[credential.target_name] = credential;
    return Done{};
}

Outcome<> MemoryCredentialManager::remove(const QString& target_name)
{
    calls << "delete " + target_name;
    if (unavailable || refuse_deletes)
        return Outcome<>::failed("Credential Manager refused to delete.");
    if (credentials.erase(target_name) == 0)
        return Outcome<>::missing("Element not found.");
    return Done{};
}

void MemoryCredentialManager::put(const QString& target_name, const QByteArray& blob)
{
    // Bypasses `calls` and every failure flag; the two empty strings fill the other
    // GenericCredential fields.
    credentials[target_name] = GenericCredential{target_name, "", blob, ""};
}

void MemoryCredentialManager::put_text(const QString& target_name, const QString& text)
{
    put(target_name, encode_utf16le(text));
}

QByteArray memory_protected_blob(const QByteArray& data, const QString& user,
                                 const QString& description)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    out << BLOB_MAGIC << user << description << scrambled(data);
    return blob;
}

Outcome<QByteArray> MemoryDataProtection::protect(const QByteArray& data,
                                                  const QString& description)
{
    descriptions << description;
    // The description is recorded even when protect is refused.
    if (unavailable || refuse_protect)
        return Outcome<QByteArray>::failed("Data protection refused to encrypt.");
    return memory_protected_blob(data, user, description);
}

Outcome<UnprotectedData> MemoryDataProtection::unprotect(const QByteArray& blob)
{
    if (unavailable)
        return Outcome<UnprotectedData>::failed("Data protection is unavailable.");
    QDataStream in(blob);
    QByteArray magic;
    QString owner;
    QString description;
    QByteArray data;
    in >> magic >> owner >> description >> data;
    // atEnd rejects trailing bytes, so a valid blob with anything appended counts as invalid.
    if (in.status() != QDataStream::Ok || magic != BLOB_MAGIC || !in.atEnd())
        return Outcome<UnprotectedData>::failed("The data is invalid.");
    // Structure is checked first, so a malformed blob reports invalid data even with
    // cannot_decrypt set; a well-formed blob made for another user fails with the key error.
    if (cannot_decrypt || owner != user)
        return Outcome<UnprotectedData>::failed("Key not valid for use in specified state.");
    return UnprotectedData{scrambled(data), description};
}

SecretServiceDoubles::SecretServiceDoubles()
    : credentials(std::make_shared<MemoryCredentialManager>()),
      protection(std::make_shared<MemoryDataProtection>())
{
    platform::testing::use_credential_manager(credentials);
    platform::testing::use_data_protection(protection);
}

// Restores the backend's services, not whatever was installed before this object.
SecretServiceDoubles::~SecretServiceDoubles() { test_environment().use_backend_secret_services(); }
