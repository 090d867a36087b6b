#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::windows {

// Each call gives 0 on success, else the Win32 error code.

// CryptProtectData for the current user: the description, no optional entropy, no prompt
// structure, flags 0.
unsigned long protect_data(const std::vector<std::uint8_t>& data, const std::wstring& description,
                           std::vector<std::uint8_t>& blob);
// CryptUnprotectData likewise; gives the plain bytes and the description stored with them.
unsigned long unprotect_data(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& data,
                             std::wstring& description);

}  // namespace platform::windows
