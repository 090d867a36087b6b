/*
 * Prepares what the SSH session tests log in to. start() runs the sshd fixture and then provides
 * client keys: it either copies a handed key folder, or makes each key with key_tools and
 * authorizes its public half on the server. trust() writes the product's known_hosts for the
 * chosen ports. profile() and profile_at() build Connection objects that point at the server and
 * log in by password or by key.
 */
#include "support/ssh_session_setup.h"

#include "common/constants.h"
#include "ssh/known_hosts.h"
#include "support/handed_peers.h"
#include "support/key_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool SshSessionSetup::start()
{
    if (!sshd.start()) {
        error_ = sshd.error();
        return false;
    }
    return make_keys();
}

bool SshSessionSetup::make_keys()
{
    // ssh-keygen and puttygen cannot run under wine: the Linux side made and authorized the
    // keys for a Windows test and handed their folder over.
    const QString handed = handed_peers::ssh_keys_folder();
    if (!handed.isEmpty())
        return copy_keys(handed);
    struct Made {
        QString name;
        QString failure;
    };
    // Every key is made before any is checked; each entry holds the tool's failure text, which is
    // empty on success.
    const QList<Made> made = {
        {"id_ed25519", key_tools::make_openssh_key(key("id_ed25519"), "ed25519")},
        {"locked_ed25519", key_tools::make_openssh_key(key("locked_ed25519"), "ed25519", key_passphrase())},
        {"rsa_key.pem", key_tools::make_openssh_key(key("rsa_key.pem"), "rsa", {}, true)},
        {"stranger", key_tools::make_openssh_key(key("stranger"), "ed25519")},
        {"rsa.ppk", key_tools::make_ppk(key("rsa.ppk"), "rsa", ppk_passphrase())},
        {"ed25519.PPK", key_tools::make_ppk(key("ed25519.PPK"), "ed25519", ppk_passphrase())},
    };
    for (const Made& one : made) {
        // The first failure in list order becomes error().
        if (!one.failure.isEmpty()) {
            error_ = one.failure;
            return false;
        }
        // stranger is made, but its public key is never passed to sshd.
        if (one.name == "stranger")
            continue;
        QString line;
        // PPK files have no .pub file beside them, so the OpenSSH public line is taken from the
        // PPK with its passphrase. The match ignores case, so ed25519.PPK matches too.
        if (one.name.endsWith("ppk", Qt::CaseInsensitive)) {
            line = key_tools::ppk_public_openssh(key(one.name), ppk_passphrase());
        } else {
            QFile pub(key(one.name) + ".pub");
            if (pub.open(QIODevice::ReadOnly))
                line = QString::fromUtf8(pub.readAll());
        }
        if (line.trimmed().isEmpty()) {
            error_ = "no public key for " + one.name;
            return false;
        }
        sshd.authorize_key(line);
    }
    // ppk_as.key is rsa.ppk under a name without a .ppk ending.
    if (!QFile::copy(key("rsa.ppk"), key("ppk_as.key"))) {
        error_ = "cannot copy the PPK file";
        return false;
    }
    return true;
}

bool SshSessionSetup::copy_keys(const QString& folder)
{
    const QDir from(folder);
    for (const QString& name : from.entryList(QDir::Files)) {
        // QFile::copy does not overwrite an existing file, so copying the same folder twice fails
        // here.
        if (!QFile::copy(from.filePath(name), key(name))) {
            error_ = "cannot copy the handed key " + name;
            return false;
        }
    }
    // Of a handed folder, only id_ed25519 is required.
    if (!QFileInfo::exists(key("id_ed25519"))) {
        error_ = "the handed key folder holds no id_ed25519";
        return false;
    }
    return true;
}

void SshSessionSetup::trust(const QList<int>& ports) const
{
    // The data folder may not exist yet.
    QDir().mkpath(constants().DATA_DIR);
    QFile file(known_hosts_path());
    // Truncating drops any earlier entries.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Each port gets its own entry name from known_hosts_entry_name, followed by the server's
    // ed25519 host key.
    for (const int port : ports)
        file.write((known_hosts_entry_name(sshd.host(), port) + " " + sshd.host_key_line("ed25519"))
                       .toUtf8() + '\n');
}

ConnectionPtr SshSessionSetup::profile(const QString& key_name) const
{
    return profile_at(sshd.port(), key_name);
}

ConnectionPtr SshSessionSetup::profile_at(int port, const QString& key_name) const
{
    auto c = std::make_shared<Connection>("shell box", sshd.host());
    c->protocol = "SSH";
    c->port = port;
    // An empty key name means password login as the password account; any other name logs in with
    // that key as the key account.
    c->username = key_name.isEmpty() ? sshd.password_user() : sshd.key_user();
    if (!key_name.isEmpty()) {
        c->ssh_auth = "Private key";
        c->ssh_key_path = key(key_name);
    }
    return c;
}
