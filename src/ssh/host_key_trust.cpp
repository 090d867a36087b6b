/*
 * Combines the product's own known_hosts with the user's OpenSSH file. trusted_keys merges the two
 * by key type. judge checks revocation first, then compares the presented key with the merged key
 * of its type. The two text helpers word the refusals.
 */
#include "ssh/host_key_trust.h"

#include <QDir>

#include <utility>

HostKeyTrust::HostKeyTrust(KnownHosts own, OpensshKnownHosts openssh)
    : own_(std::move(own)), openssh_(std::move(openssh))
{
}

std::map<QString, HostKey> HostKeyTrust::trusted_keys(const QString& host, int port) const
{
    std::map<QString, HostKey> keys = own_.lookup(known_hosts_entry_name(host, port));
    // emplace keeps an existing entry, so for a type in both stores our own key wins; OpenSSH's
    // key counts only for types ours lacks.
    for (const auto& [type, key] : openssh_.trusted(host, port))
        keys.emplace(type, key);
    return keys;
}

HostKeyTrust::Verdict HostKeyTrust::judge(const QString& host, int port, const HostKey& presented) const
{
    if (openssh_.revoked(host, port, presented))
        return Verdict::revoked;
    const std::map<QString, HostKey> keys = trusted_keys(host, port);
    const auto same_type = keys.find(presented.type_name());
    if (same_type == keys.end())
        return Verdict::unknown;
    return same_type->second == presented ? Verdict::trusted : Verdict::changed;
}

QString changed_host_key_text(const QString& who)
{
    return QString("SSH HOST KEY CHANGED for %1. Connection blocked to prevent a possible "
                   "interception attack.").arg(who);
}

QString revoked_host_key_text(const QString& who)
{
    return QString("SSH HOST KEY REVOKED for %1: the key it presented is marked @revoked in %2. "
                   "Connection blocked.").arg(who, QDir::toNativeSeparators(openssh_known_hosts_path()));
}
