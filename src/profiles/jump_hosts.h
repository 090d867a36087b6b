#pragma once

#include "profiles/profile_file.h"

#include <QString>

#include <optional>
#include <vector>

// A connection passes through at most this many jump hosts, counting those of the jump hosts'
// own profiles.
inline constexpr int MAX_JUMP_HOSTS = 4;

// A jump host typed as text rather than named by a profile: "[user@]host[:port]", with a v6
// address in brackets. The port is 22 when none is given; the user is empty when none is.
struct JumpHostAddress {
    QString user;
    QString host;
    int port = 22;
};
std::optional<JumpHostAddress> parse_jump_host_address(const QString& text);
QString jump_host_address_text(const JumpHostAddress& address);

// True when an entry of `jump_hosts` names a profile by its id rather than a typed address.
bool is_profile_reference(const QString& entry);

// One hop on the way to a server.
struct JumpHop {
    // The hop's profile, or for a typed address one made from it that logs in with the agent,
    // the default keys and then a password, as the running user when it names none.
    Connection profile{QString(), QString()};
    // False for a typed address, which has no saved secrets and no id of its own.
    bool saved = false;
};

// "Jump host bastion (10.0.0.5:22)", or "Jump host 10.0.0.5:22" for a typed address: how a hop
// is named in questions, prompts and failures.
QString jump_hop_label(const JumpHop& hop);

// The hops a connection to `target` goes through, the first hop first: each jump host of the
// target, preceded by the jump hosts of its own profile, and so on. Fails with a text naming
// the fault when an entry cannot be read or names no SSH profile of `profiles`, when the hops
// lead back to a profile already on the way (a circle), or when there are more than
// MAX_JUMP_HOSTS. A profile of `profiles` with the target's id stands for the target.
std::vector<JumpHop> resolve_jump_hosts(const Connection& target, const ConnectionList& profiles);

// How an entry of `jump_hosts` reads in lists: "bastion (admin@10.0.0.5:22)" for a profile,
// the text itself for a typed address, and a note for a profile that is gone.
QString jump_host_entry_text(const QString& entry, const ConnectionList& profiles);
