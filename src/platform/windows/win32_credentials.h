#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::windows {

// A generic credential as Credential Manager holds it (CRED_TYPE_GENERIC).
struct Win32Credential {
    std::wstring target_name;
    std::wstring user_name;
    std::vector<std::uint8_t> blob;
    std::wstring comment;
};

// Each call gives 0 on success, else the Win32 error code (ERROR_NOT_FOUND for a missing
// credential).

// CredReadW of a generic credential, flags 0.
unsigned long read_generic_credential(const std::wstring& target_name, Win32Credential& out);
// CredWriteW with flags 0, so a credential of the same target name is replaced; persisted for
// this user on this machine (CRED_PERSIST_LOCAL_MACHINE).
unsigned long write_generic_credential(const Win32Credential& credential);
// CredDeleteW of a generic credential, flags 0.
unsigned long delete_generic_credential(const std::wstring& target_name);

}  // namespace platform::windows
