#pragma once

#include "ssh/known_hosts.h"
#include "ssh/openssh_known_hosts.h"

#include <map>

// What the product's own known_hosts and the user's OpenSSH known_hosts say together about a
// server's key. Ours is asked first; OpenSSH's speaks for key types ours holds none of. A key
// that OpenSSH's file revokes is refused whatever ours says.
class HostKeyTrust {
public:
    enum class Verdict { trusted, changed, revoked, unknown };

    HostKeyTrust(KnownHosts own, OpensshKnownHosts openssh);

    Verdict judge(const QString& host, int port, const HostKey& presented) const;
    // The keys trusted for the server, by key type.
    std::map<QString, HostKey> trusted_keys(const QString& host, int port) const;

    const KnownHosts& own() const { return own_; }
    KnownHosts& own() { return own_; }

private:
    KnownHosts own_;
    OpensshKnownHosts openssh_;
};

// The messages the user sees when a key is refused, naming `who` (the entry name, or a jump
// host's label with it).
QString changed_host_key_text(const QString& who);
QString revoked_host_key_text(const QString& who);
