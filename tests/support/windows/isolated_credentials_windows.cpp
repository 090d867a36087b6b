#include "support/isolated_credentials.h"

#include "platform/platform.h"

// Windows keeps credentials per account, outside every folder a test makes.
std::shared_ptr<IsolatedCredentialManager> isolated_backend_credentials()
{
    return std::make_shared<IsolatedCredentialManager>(
        platform::credential_manager_of(platform::native_backend()));
}
