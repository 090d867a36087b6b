#include "platform/platform.h"

namespace platform {

// A system without a backend of its own: nothing is available and start-up refuses.
const Backend& native_backend()
{
    static const Backend backend{};
    return backend;
}

}  // namespace platform
