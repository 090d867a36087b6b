#pragma once

#include <string>

namespace platform::windows {

// The full path of the running executable (GetModuleFileNameW), or empty on failure.
std::wstring module_file_name();

}  // namespace platform::windows
