#pragma once

#include <string>

namespace platform::windows {

// The system's message for a Win32 error code, without the line end Windows puts after it;
// "Windows error {code}" when the system has no message for it.
std::wstring system_error_text(unsigned long code);

}  // namespace platform::windows
