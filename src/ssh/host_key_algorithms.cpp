/*
 * Builds comma-separated host-key algorithm lists from one preference table: the whole table, or
 * only the entries whose key type the caller names, keeping the table's order either way.
 */
#include "ssh/host_key_algorithms.h"

#include <algorithm>
#include <utility>

namespace {

// Algorithm name, and the key type name a known_hosts line holds for its keys.
const std::pair<const char*, const char*> ALGORITHMS[] = {
    {"ssh-ed25519", "ssh-ed25519"},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
    {"rsa-sha2-512", "ssh-rsa"},
    {"rsa-sha2-256", "ssh-rsa"},
};

}  // namespace

QByteArray all_host_key_algorithms()
{
    QByteArray list;
    for (const auto& [algorithm, type] : ALGORITHMS)
        list += (list.isEmpty() ? "" : ",") + QByteArray(algorithm);
    return list;
}

QByteArray host_key_algorithms_for(const std::vector<QString>& type_names)
{
    QByteArray list;
    for (const auto& [algorithm, type] : ALGORITHMS) {
        // Both RSA signature algorithms map to the ssh-rsa key type, so one stored ssh-rsa key
        // adds rsa-sha2-512 and rsa-sha2-256 together.
        if (std::find(type_names.begin(), type_names.end(), QLatin1String(type)) !=
            type_names.end())
            list += (list.isEmpty() ? "" : ",") + QByteArray(algorithm);
    }
    return list;
}
