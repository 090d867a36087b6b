#pragma once

#include "profiles/connection.h"
#include "ssh/host_key.h"

#include <QString>

#include <atomic>
#include <vector>

class QWidget;

// What the check before a new SSH session found: the server's host key held against the
// known_hosts store. A value, so that the fetch can run off the GUI thread and the window
// decides what to show.
struct HostKeyCheck {
    enum class Verdict {
        trusted,           // the store holds the presented key: go on without a word
        changed,           // the store holds another key of the presented key's type
        first_use,         // the store holds no key the server was asked for
        other_type_known,  // the store holds keys of other types, and the server showed none
    };
    Verdict verdict = Verdict::first_use;
    QString entry_name;
    HostKey presented;
    // For other_type_known: the keys trusted for the entry, which the server did not show when
    // asked for their types alone.
    std::vector<HostKey> trusted;
};

// Fetches the server's host key (ssh/ssh_transport.h, with its time limits) and compares it
// with the store; where the store holds keys of other types only, asks the server once more for
// those types alone. Makes the data folder first. Touches nothing the GUI thread uses, so it
// may run on a thread of its own; stops soon after `cancel` is set. Throws Failure.
HostKeyCheck check_host_key(const Connection& profile, const std::atomic<bool>& cancel);

// The question put to the user before a key is trusted: for first_use and other_type_known.
QString host_key_question_title(const HostKeyCheck& check);
QString host_key_question(const HostKeyCheck& check);

// Adds the presented key to the store, after the user trusted it. Throws Failure.
void trust_host_key(const HostKeyCheck& check);

// The check before a new SSH session, with its dialogs: a trusted key passes without a word; a
// changed one is refused with a warning; a new one (or a new key type) is shown with its
// fingerprint and stored only when the user trusts it, and one that replaces a trusted key of
// another type the server no longer shows is asked about with that key named. True when the
// connect may go on. Shows its own messages on `parent`. The fetch runs off the GUI thread, with
// a dialog that offers Cancel when it takes long (widgets/background_work.h).
bool verify_ssh_host(QWidget* parent, const Connection& profile);
