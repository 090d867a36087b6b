/*
 * Turns how a FreeRDP session ended into one integer code. It checks, in order, the user's own
 * disconnect, then the server's error info, then FreeRDP's last error. Known reasons map to a few
 * named codes, and unknown ones pass through as their own number. Transport failures are read by
 * context: closed if the session had connected, an authentication failure if it ended during
 * authentication, and unreachable otherwise.
 */
#include "platform/linux/freerdp_disconnect_code.h"

#include <freerdp/error.h>

#include <algorithm>
#include <initializer_list>

namespace platform::linux_backend {
namespace {

const int USER_DISCONNECTED = 1;
const int LOGGED_OFF = 2;
const int IDLE_TIMEOUT = 3;
const int SERVER_DENIED = 7;
const int UNREACHABLE = 260;
const int AUTHENTICATION_FAILED = 516;
const int NAME_NOT_FOUND = 2308;
const int ACCOUNT_RESTRICTED = 2823;
const int CLOSED = 0;

bool one_of(uint32_t value, std::initializer_list<uint32_t> values)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The server's reason (MS-RDPBCGR error info) in the control's terms.
int server_reason_code(uint32_t info)
{
    if (one_of(info, {ERRINFO_RPC_INITIATED_DISCONNECT, ERRINFO_RPC_INITIATED_DISCONNECT_BY_USER}))
        return USER_DISCONNECTED;
    if (one_of(info, {ERRINFO_RPC_INITIATED_LOGOFF, ERRINFO_LOGOFF_BY_USER}))
        return LOGGED_OFF;
    if (info == ERRINFO_IDLE_TIMEOUT)
        return IDLE_TIMEOUT;
    if (info == ERRINFO_SERVER_INSUFFICIENT_PRIVILEGES)
        return ACCOUNT_RESTRICTED;
    // Licensing failures end the connection before it starts: the server turned it away.
    if (info == ERRINFO_SERVER_DENIED_CONNECTION ||
        (info >= ERRINFO_LICENSE_INTERNAL && info <= ERRINFO_LICENSE_NO_REMOTE_CONNECTIONS))
        return SERVER_DENIED;
    // An info without a mapping is returned as its own number, so callers see the raw server
    // reason.
    return int(info);
}

// Both 0 and ERRINFO_NONE mean the server gave no reason, so the next source is consulted.
bool is_server_reason(uint32_t info) { return info != 0 && info != ERRINFO_NONE; }

}  // namespace

int rdp_disconnect_code(const SessionEnd& end)
{
    // A disconnect the user asked for wins over any error recorded after it.
    if (end.user_disconnect)
        return USER_DISCONNECTED;
    if (is_server_reason(end.error_info))
        return server_reason_code(end.error_info);
    const uint32_t error = end.last_error;
    // Errors of the ERRINFO class carry the server's reason in their low 16 bits: a high half of
    // FREERDP_ERROR_ERRINFO_CLASS and a low half of ERRINFO_IDLE_TIMEOUT give IDLE_TIMEOUT.
    if ((error >> 16) == FREERDP_ERROR_ERRINFO_CLASS && is_server_reason(error & 0xFFFF))
        return server_reason_code(error & 0xFFFF);
    if (one_of(error, {FREERDP_ERROR_DNS_ERROR, FREERDP_ERROR_DNS_NAME_NOT_FOUND}))
        return NAME_NOT_FOUND;
    if (one_of(error, {FREERDP_ERROR_AUTHENTICATION_FAILED, FREERDP_ERROR_CONNECT_LOGON_FAILURE,
                       FREERDP_ERROR_CONNECT_WRONG_PASSWORD,
                       FREERDP_ERROR_CONNECT_NO_OR_MISSING_CREDENTIALS}))
        return AUTHENTICATION_FAILED;
    if (one_of(error, {FREERDP_ERROR_CONNECT_ACCOUNT_RESTRICTION, FREERDP_ERROR_CONNECT_ACCOUNT_DISABLED,
                       FREERDP_ERROR_CONNECT_ACCOUNT_EXPIRED, FREERDP_ERROR_CONNECT_ACCOUNT_LOCKED_OUT,
                       FREERDP_ERROR_CONNECT_PASSWORD_EXPIRED,
                       FREERDP_ERROR_CONNECT_PASSWORD_CERTAINLY_EXPIRED,
                       FREERDP_ERROR_CONNECT_PASSWORD_MUST_CHANGE,
                       FREERDP_ERROR_CONNECT_LOGON_TYPE_NOT_GRANTED,
                       FREERDP_ERROR_CONNECT_CLIENT_REVOKED, FREERDP_ERROR_CONNECT_ACCESS_DENIED,
                       FREERDP_ERROR_INSUFFICIENT_PRIVILEGES}))
        return ACCOUNT_RESTRICTED;
    if (one_of(error, {FREERDP_ERROR_SERVER_DENIED_CONNECTION,
                       FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED}))
        return SERVER_DENIED;
    // A live session whose connection goes away was closed by the other end.
    const bool transport = one_of(error, {FREERDP_ERROR_SUCCESS, FREERDP_ERROR_CONNECT_FAILED,
                                          FREERDP_ERROR_CONNECT_TRANSPORT_FAILED});
    // was_connected is checked before during_authentication, so a session with both flags set ends
    // as CLOSED.
    if (end.was_connected && transport)
        return CLOSED;
    if (end.during_authentication && transport)
        return AUTHENTICATION_FAILED;
    if (transport)
        return UNREACHABLE;
    // Any other last error is returned as its raw value.
    return int(error);
}

}  // namespace platform::linux_backend
