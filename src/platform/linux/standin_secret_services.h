#pragma once

#include "platform/credential_manager.h"
#include "platform/data_protection.h"

#include <memory>

namespace platform::linux_backend {

// The stand-in secret stores of the current user, in the folder of store_folder().
std::unique_ptr<CredentialManager> make_credential_manager();
std::unique_ptr<DataProtection> make_data_protection();

}  // namespace platform::linux_backend
