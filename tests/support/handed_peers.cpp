/*
 * Reads what the peer host handed over through environment variables; each getter yields nothing,
 * an empty string or 0 when its variable is unset.
 */
#include "support/handed_peers.h"

#include <QtGlobal>

namespace handed_peers {
namespace {

// qEnvironmentVariableIntValue gives 0 for an unset or non-numeric variable, which callers read as
// none handed over.
int port(const char* name) { return qEnvironmentVariableIntValue(name); }

}  // namespace

std::optional<Sshd> sshd()
{
    Sshd handed;
    handed.port = port(SSHD_PORT);
    handed.folder = qEnvironmentVariable(SSHD_FOLDER);
    handed.key_user = qEnvironmentVariable(SSHD_KEY_USER);
    handed.password_user = qEnvironmentVariable(SSHD_PASSWORD_USER);
    // The sshd counts as handed over only with both a nonzero port and a folder; the user names
    // may still be empty.
    if (handed.port == 0 || handed.folder.isEmpty())
        return std::nullopt;
    return handed;
}

QString ssh_keys_folder() { return qEnvironmentVariable(SSH_KEYS); }

int ssh_agent_port() { return port(SSH_AGENT_PORT); }

int silent_port() { return port(SILENT_PORT); }

int closed_port() { return port(CLOSED_PORT); }

std::optional<Postgres> postgres()
{
    Postgres handed{qEnvironmentVariable(POSTGRES_URL), qEnvironmentVariable(POSTGRES_PASSWORD)};
    if (handed.url.isEmpty())
        return std::nullopt;
    return handed;
}

}  // namespace handed_peers
