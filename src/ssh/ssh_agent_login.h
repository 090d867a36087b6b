#pragma once

#include <libssh/libssh.h>

#include <QByteArray>

#include <functional>

// libssh logs in with an agent's keys only in the same call that also tries the user's default
// key files (id_ed25519, id_rsa, ... in its SSH folder). Every session is given this empty
// folder of our own as that folder, so that no login ever reaches those files. Fails when no
// private temporary folder can be made.
QByteArray key_free_ssh_folder();

// Logs in with the keys of the SSH agent the user runs: SSH_AUTH_SUCCESS, SSH_AUTH_DENIED when
// no agent runs or the server took none of its keys, or what else libssh answered. Each
// request to the agent is answered within `timeout_ms`. The session does not block: `repeat`
// calls the login step until it no longer gives SSH_AUTH_AGAIN, while the agent's link lives.
int authenticate_with_agent(ssh_session session, int timeout_ms,
                            const std::function<int(const std::function<int()>&)>& repeat);
