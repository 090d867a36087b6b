#pragma once

#include "import/imported_servers.h"

#include <QString>

// What an OpenSSH configuration refers to on this machine: "~", relative includes and the
// %d and %u tokens.
struct OpensshContext {
    QString home;
    QString local_user;
};

// One SSH profile per host alias of an OpenSSH client configuration (a Host pattern without
// "*", "?" or "!"), with its options taken as ssh takes them for that alias: the first value
// of each option wins, Include is followed, Match blocks are left out. Throws Failure when the
// file itself cannot be read; what cannot be read inside it is counted and skipped.
ImportedServers read_openssh_config(const QString& path, const OpensshContext& context);
