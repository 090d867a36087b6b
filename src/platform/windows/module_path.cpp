/*
 * Fetches the executable's path into a buffer that starts at MAX_PATH characters and doubles until
 * the whole name fits.
 */
#include "platform/windows/module_path.h"

#include <windows.h>

namespace platform::windows {

std::wstring module_file_name()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // A length equal to the size means the name was cut off, so 260 characters become 520 and
        // the call repeats.
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform::windows
