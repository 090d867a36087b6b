#pragma once

#include <QString>

// True when a host text is a plain host name or address (v6 addresses without brackets, with an
// optional %scope). Anything else (blanks, control characters, a leading "-" that a program
// could take for an option) is refused: host texts reach ping, the session libraries and the
// SSH server a tunnel or jump host asks to connect to.
bool is_plain_host_name(const QString& host);

// The name of the account running the program, which OpenSSH logs in as where no user is named.
QString local_user_name();
