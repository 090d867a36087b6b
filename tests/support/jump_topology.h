#pragma once

#include "profiles/connection.h"
#include "support/network_namespace.h"
#include "support/sshd_fixture.h"

#include <QString>
#include <QTemporaryDir>

// Servers that only a bastion leads to: the sshd of the bastion, of an inner jump host and of
// the target run in a network namespace of the test's own, and only the bastion's port is
// relayed to this machine's loopback. A client key made by ssh-keygen is authorized on all
// three; the inner jump host takes the fixture's password account.
class JumpTopology {
public:
    // False with error() where the namespace or a server cannot be made.
    bool start();
    QString error() const { return error_; }

    QString key() const { return keys_.filePath("id_ed25519"); }
    QString public_key_line() const;
    // The bastion as this machine reaches it.
    int bastion_port() const { return bastion_port_; }

    // The product's known_hosts holding the ed25519 key of each server under its entry name
    // (the bastion's as reached here, the others' as reached from the hop before them), and
    // nothing else.
    void trust_all() const;
    // The known_hosts line of a server for its entry name.
    QString known_hosts_line(const SshdFixture& server, int port) const;

    // SSH profiles: the bastion and the target log in with the key, the inner hop with the
    // password account.
    ConnectionPtr bastion_profile() const;
    ConnectionPtr inner_profile() const;
    ConnectionPtr target_profile() const;

    NetworkNamespace net;
    SshdFixture bastion;
    SshdFixture inner;
    SshdFixture target;

private:
    QTemporaryDir keys_;
    int bastion_port_ = 0;
    QString error_;
};
