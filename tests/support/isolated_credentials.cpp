/*
 * Wraps a backend credential manager, storing each target under a prefix of "kestrune-test-" plus
 * a fresh UUID made per instance and giving reads back the unprefixed name. Every name written is
 * remembered so clear can remove them all from the backend.
 */
#include "support/isolated_credentials.h"

#include <QUuid>

using platform::GenericCredential;
using platform::Outcome;

IsolatedCredentialManager::IsolatedCredentialManager(
    std::unique_ptr<platform::CredentialManager> backend)
    : backend_(std::move(backend)),
      prefix_("kestrune-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/")
{
}

Outcome<GenericCredential> IsolatedCredentialManager::read(const QString& target_name)
{
    const Outcome<GenericCredential> found = backend_->read(stored_name(target_name));
    if (!found.ok())
        return found;
    GenericCredential credential = found.value();
    // The caller gets the name it asked with, not the prefixed one the backend stored.
    credential.target_name = target_name;
    return credential;
}

Outcome<> IsolatedCredentialManager::write(const GenericCredential& credential)
{
    GenericCredential stored = credential;
    stored.target_name = stored_name(credential.target_name);
    // Recorded before the backend write, so clear also tries names whose write failed; the set
    // holds each name once.
    written_.insert(credential.target_name);
    return backend_->write(stored);
}

Outcome<> IsolatedCredentialManager::remove(const QString& target_name)
{
    return backend_->remove(stored_name(target_name));
}

void IsolatedCredentialManager::clear()
{
    // Removal results are ignored, and names already removed through remove() are tried again.
    for (const QString& target_name : written_)
        backend_->remove(stored_name(target_name));
    written_.clear();
}
