#pragma once

#include <QString>

#include <memory>

namespace platform {

class Ping;

// What the operating-system backend of this build provides. A backend fills in what it has;
// everything left empty counts as unavailable on this system.
struct Backend {
    bool supported = false;
    // The absolute folder that holds the running program, symbolic links resolved.
    QString (*executable_dir)() = nullptr;
    // Maps the Windows font families of the theme onto families installed on this system.
    void (*install_font_substitutes)() = nullptr;
    // Makes the system's ping program runner (platform/ping.h).
    std::unique_ptr<Ping> (*make_ping)() = nullptr;
};

// Defined once per backend (platform/windows, platform/standin, platform/none).
const Backend& native_backend();

// True on the systems this product runs on.
bool supported_platform();

// The folder of the program, or the working directory when the backend cannot tell.
QString executable_dir();

// Called after the application object exists; does nothing where no substitutes are needed.
void install_font_substitutes();

}  // namespace platform
