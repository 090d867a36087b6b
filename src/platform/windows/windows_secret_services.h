#pragma once

#include "platform/credential_manager.h"
#include "platform/data_protection.h"

#include <memory>

namespace platform::windows {

// Windows Credential Manager and the Data Protection API of the current user.
std::unique_ptr<CredentialManager> make_credential_manager();
std::unique_ptr<DataProtection> make_data_protection();

}  // namespace platform::windows
