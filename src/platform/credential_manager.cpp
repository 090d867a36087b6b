/*
 * Keeps one process-wide CredentialManager in a function-local static shared_ptr, built from the
 * native backend the first time credential_manager is called. The testing hook replaces it, and a
 * null pointer empties it so the next call builds the backend's own again. A backend with no
 * factory, or one whose factory gives null, gets a manager whose every call fails with one fixed
 * text.
 */
#include "platform/credential_manager.h"

#include "platform/platform.h"

namespace platform {
namespace {

class UnavailableCredentialManager : public CredentialManager {
public:
    Outcome<GenericCredential> read(const QString&) override
    {
        return Outcome<GenericCredential>::failed(text());
    }
    Outcome<> write(const GenericCredential&) override { return Outcome<>::failed(text()); }
    Outcome<> remove(const QString&) override { return Outcome<>::failed(text()); }

private:
    static QString text() { return "Windows Credential Manager is unavailable on this system."; }
};

std::shared_ptr<CredentialManager>& active_credential_manager()
{
    // A function-local static, so it exists from the first call and is shared by every caller.
    static std::shared_ptr<CredentialManager> active;
    return active;
}

}  // namespace

std::unique_ptr<CredentialManager> credential_manager_of(const Backend& backend)
{
    // A missing factory and a factory that gives null both fall through to the unavailable
    // manager.
    if (backend.make_credential_manager) {
        if (std::unique_ptr<CredentialManager> made = backend.make_credential_manager())
            return made;
    }
    return std::make_unique<UnavailableCredentialManager>();
}

CredentialManager& credential_manager()
{
    std::shared_ptr<CredentialManager>& active = active_credential_manager();
    if (!active)
        active = credential_manager_of(native_backend());
    return *active;
}

void testing::use_credential_manager(std::shared_ptr<CredentialManager> replacement)
{
    active_credential_manager() = std::move(replacement);
}

}  // namespace platform
