#pragma once

#include <cstdint>

namespace platform::linux_backend {

// How a connection attempt or session ended, as FreeRDP tells it.
struct SessionEnd {
    uint32_t last_error = 0;   // freerdp_get_last_error
    uint32_t error_info = 0;   // the server's own reason (freerdp_error_info), 0 when none
    bool was_connected = false;
    bool user_disconnect = false;  // ended by Disconnect()
    // The connection broke while the server was checking the credentials (NLA): some servers
    // answer a wrong password by hanging up.
    bool during_authentication = false;
};

// The code the control reports through OnDisconnected. The codes of the control's table keep
// their meaning (1 the user's disconnect, 2 log-off, 3 idle, 7 refused by the server, 260
// unreachable, 516 authentication, 2308 name not resolved, 2823 account restriction, 0 a close
// after the session was up); any other server reason gives its own number (below 65536), any
// other failure of this client FreeRDP's error number (131072 and up).
int rdp_disconnect_code(const SessionEnd& end);

}  // namespace platform::linux_backend
