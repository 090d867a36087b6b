/*
 * Turns a Win32 error code into the system's message text, trims trailing whitespace, and falls
 * back to a numeric text when the system has no message.
 */
#include "platform/windows/win32_error.h"

#include <windows.h>

namespace platform::windows {

std::wstring system_error_text(unsigned long code)
{
    LPWSTR buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    const auto end = text.find_last_not_of(L" \t\r\n");
    // When the text is all whitespace, find_last_not_of gives npos and the whole text is erased,
    // so the fallback below applies.
    text.erase(end == std::wstring::npos ? 0 : end + 1);
    if (text.empty())
        return L"Windows error " + std::to_wstring(code);
    return text;
}

}  // namespace platform::windows
