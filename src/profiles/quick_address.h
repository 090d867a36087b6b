#pragma once

#include "profiles/connection.h"

#include <QString>

// A profile for an address typed into quick connect: [ssh://][user@]host[:port] or
// rdp://[user@]host[:port], an IPv6 address in brackets when a port follows it. Named after the
// address, with the protocol's port when none is given, and kept in no list. Throws Failure
// with a text for the user when the address is not one of these forms or its host is not a
// plain host name or address (the check imported hosts go through).
Connection quick_connection(const QString& address);
