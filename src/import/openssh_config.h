#pragma once

#include "import/imported_servers.h"

#include <QString>

#include <atomic>

// What an OpenSSH configuration refers to on this machine: "~", relative includes and the
// %d and %u tokens.
struct OpensshContext {
    QString home;
    QString local_user;
};

// One SSH profile per host alias of an OpenSSH client configuration (a Host pattern without
// "*", "?" or "!"), with its options taken as ssh takes them for that alias: the first value
// of each option wins, Include is followed, Match blocks are left out. Throws Failure when the
// file itself cannot be read; what cannot be read inside it (a FIFO among the included files
// too) is counted and skipped.
//
// Touches no shared state, so it may run on a thread of its own. It reads each file once,
// throws Failure when the files it includes come to more work than any real configuration, and
// gives up with Failure(IMPORT_CANCELLED) soon after `cancel` is set.
ImportedServers read_openssh_config(const QString& path, const OpensshContext& context,
                                    const std::atomic<bool>& cancel);
ImportedServers read_openssh_config(const QString& path, const OpensshContext& context);
