#pragma once

#include "profiles/connection.h"
#include "ssh/host_key.h"

class QWidget;

// The check before a new SSH session: fetches the server's host key and compares it with the
// known_hosts store. A trusted key passes without a word; a changed one is refused with a
// warning; a new one (or a new key type) is shown with its fingerprint and stored only when
// the user trusts it. True when the connect may go on. Shows its own messages on `parent`.
bool verify_ssh_host(QWidget* parent, const Connection& profile);

// The title and text of the question asked before a key seen for the first time is stored: `who` is the entry name,
// or the jump host it belongs to.
extern const char HOST_KEY_TRUST_TITLE[];
QString host_key_trust_question(const QString& who, const HostKey& key);
// The warning of a changed key of the server a session is for.
extern const char CHANGED_HOST_KEY_WARNING[];
