/*
 * start brings the pieces up in order: the network namespace, the client key, then each sshd
 * launched inside the namespace with the key authorized, then a relay from this machine's loopback
 * to the bastion. The first failure stores its text in error_ and skips the later steps. Profiles
 * and known_hosts lines use bastion_port_ for the bastion, the only server reached from here, and
 * the servers' own ports for the hops reached inside the namespace.
 */
#include "support/jump_topology.h"

#include "common/constants.h"
#include "ssh/known_hosts.h"
#include "support/key_tools.h"

#include <QDir>
#include <QFile>

bool JumpTopology::start()
{
    if (!net.start()) {
        error_ = net.error();
        return false;
    }
    // The key comes before the servers because each one is given its public line right after
    // starting.
    const QString made = key_tools::make_openssh_key(key(), "ed25519");
    if (!made.isEmpty()) {
        error_ = made;
        return false;
    }
    for (SshdFixture* server : {&bastion, &inner, &target}) {
        // Set before start so the server runs inside the namespace.
        server->run_with(net.launcher());
        if (!server->start()) {
            error_ = server->error();
            return false;
        }
        server->authorize_key(public_key_line());
    }
    // Checked only after the servers are up.
    if (!inner.has_password_user()) {
        error_ = "the inner jump host needs the password account, which only root can make";
        return false;
    }
    bastion_port_ = net.relay(bastion.port());
    // The relay reports 0 when it could not start.
    if (bastion_port_ == 0) {
        error_ = "the relay to the bastion did not start";
        return false;
    }
    return true;
}

QString JumpTopology::public_key_line() const
{
    QFile file(key() + ".pub");
    // Empty when the .pub file cannot be read.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

QString JumpTopology::known_hosts_line(const SshdFixture& server, int port) const
{
    return known_hosts_entry_name("127.0.0.1", port) + " " + server.host_key_line("ed25519");
}

void JumpTopology::trust_all() const
{
    QDir().mkpath(constants().DATA_DIR);
    QFile file(known_hosts_path());
    // Truncate drops earlier content, so the file ends up with exactly the three lines below.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (const QString& line : {known_hosts_line(bastion, bastion_port_), known_hosts_line(inner, inner.port()),
                                known_hosts_line(target, target.port())})
        file.write(line.toUtf8() + '\n');
}

namespace {

ConnectionPtr ssh_profile(const QString& name, int port, const QString& user)
{
    auto c = std::make_shared<Connection>(name, "127.0.0.1");
    c->protocol = "SSH";
    c->port = port;
    c->username = user;
    return c;
}

}  // namespace

ConnectionPtr JumpTopology::bastion_profile() const
{
    ConnectionPtr c = ssh_profile("bastion", bastion_port_, bastion.key_user());
    c->ssh_auth = "Private key";
    c->ssh_key_path = key();
    return c;
}

ConnectionPtr JumpTopology::inner_profile() const
{
    // Logs in as the password account; no key path is set.
    return ssh_profile("inner", inner.port(), inner.password_user());
}

ConnectionPtr JumpTopology::target_profile() const
{
    ConnectionPtr c = ssh_profile("target", target.port(), target.key_user());
    c->ssh_auth = "Private key";
    c->ssh_key_path = key();
    return c;
}
