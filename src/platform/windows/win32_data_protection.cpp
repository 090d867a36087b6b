/*
 * Encrypts and decrypts byte buffers with the Data Protection API of the current user. borrowed
 * wraps a vector as a DATA_BLOB without copying it. Both functions copy the output the system
 * allocated into a vector before LocalFree releases it.
 */
#include "platform/windows/win32_data_protection.h"

#include <windows.h>
#include <dpapi.h>

namespace platform::windows {
namespace {

// The blob points into the vector, so it is valid only while the vector lives and stays unchanged.
DATA_BLOB borrowed(const std::vector<std::uint8_t>& bytes)
{
    DATA_BLOB blob{};
    blob.cbData = DWORD(bytes.size());
    blob.pbData = bytes.empty() ? nullptr : const_cast<BYTE*>(bytes.data());
    return blob;
}

}  // namespace

unsigned long protect_data(const std::vector<std::uint8_t>& data, const std::wstring& description,
                           std::vector<std::uint8_t>& blob)
{
    // cbData is a DWORD; a larger size would not fit in it inside borrowed.
    if (data.size() > MAXDWORD)
        return ERROR_INVALID_PARAMETER;
    DATA_BLOB in = borrowed(data);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, description.c_str(), nullptr, nullptr, nullptr, 0, &out))
        return GetLastError();
    // Copied out before LocalFree releases the buffer that CryptProtectData allocated.
    blob.assign(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return ERROR_SUCCESS;
}

unsigned long unprotect_data(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& data,
                             std::wstring& description)
{
    if (blob.size() > MAXDWORD)
        return ERROR_INVALID_PARAMETER;
    DATA_BLOB in = borrowed(blob);
    DATA_BLOB out{};
    LPWSTR stored_description = nullptr;
    if (!CryptUnprotectData(&in, &stored_description, nullptr, nullptr, nullptr, 0, &out))
        return GetLastError();
    data.assign(out.pbData, out.pbData + out.cbData);
    // A null stored description reads as empty.
    description = stored_description ? std::wstring(stored_description) : std::wstring();
    // The plain bytes are a secret: nothing of them stays behind in freed memory.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    LocalFree(stored_description);
    return ERROR_SUCCESS;
}

}  // namespace platform::windows
