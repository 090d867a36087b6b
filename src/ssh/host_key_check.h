#pragma once

#include "profiles/connection.h"

class QWidget;

// The check before a new SSH session: fetches the server's host key and compares it with the
// known_hosts store. A trusted key passes without a word; a changed one is refused with a
// warning; a new one (or a new key type) is shown with its fingerprint and stored only when
// the user trusts it. True when the connect may go on. Shows its own messages on `parent`.
bool verify_ssh_host(QWidget* parent, const Connection& profile);
