#include "platform/linux/standin_secret_services.h"

#include "platform/linux/standin_credential_manager.h"
#include "platform/linux/standin_data_protection.h"
#include "platform/linux/standin_files.h"

namespace platform::linux_backend {

std::unique_ptr<CredentialManager> make_credential_manager()
{
    return std::make_unique<StandinCredentialManager>(store_folder());
}

std::unique_ptr<DataProtection> make_data_protection()
{
    return std::make_unique<StandinDataProtection>(store_folder());
}

}  // namespace platform::linux_backend
