#pragma once

struct rdp_context;

namespace platform::linux_backend {

// Turns the server's pointer shapes into pictures for the session's listener.
void register_pointer_callbacks(rdp_context* context);

}  // namespace platform::linux_backend
