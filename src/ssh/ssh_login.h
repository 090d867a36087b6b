#pragma once

#include "common/failure.h"
#include "ssh/host_key_trust.h"
#include "ssh/ssh_private_key.h"

#include <QString>

#include <functional>
#include <optional>
#include <variant>

struct SshSessionCore;

struct SshPassword {
    // Absent: asked for (SshLoginQuestions::secret) once the server's key is trusted.
    std::optional<QString> password;
};

struct SshKeyFile {
    QString path;
    // Absent for a key file without a passphrase.
    std::optional<QString> passphrase;
    // A file that needs the passphrase none was given for: ask for it rather than fail.
    bool ask_passphrase = false;
};

// What OpenSSH does when nothing is configured: after the agent's keys (when allowed), the
// default key files of `folder` (id_ed25519, id_ecdsa, id_rsa), then a password: `password`
// when one is known, else one asked for.
struct SshDefaultKeys {
    QString folder;
    std::optional<QString> password;
};

// What the client may ask the user while it connects. Unset questions are never asked: a
// server whose key no known_hosts holds is then refused, and nothing missing is asked for.
struct SshLoginQuestions {
    // A password ("password") or the passphrase of a default key file (its default key kind);
    // nothing when the user declines.
    std::function<std::optional<QString>(const QString& kind, const QString& key_file)> secret;
    // Whether to trust a key that neither known_hosts file holds for the server; whoever
    // answers yes stores it.
    std::function<bool(const QString& entry_name, const HostKey& key)> trust;
    // Told of a key that is refused because it changed or is revoked, before the connect fails.
    std::function<void(const QString& entry_name, const HostKey& key, HostKeyTrust::Verdict)> refused;
};

// The server answered the offered means of logging in with a no, as against a failure on the way
// (a time-out, a closed connection, a key that cannot be read, a question the user declined).
class SshLoginRefused : public Failure {
public:
    using Failure::Failure;
};

// Who to log in as and how. The agent's keys are tried first when it is allowed; then the one
// means given.
struct SshLogin {
    QString host;
    int port = 22;
    QString username;
    bool allow_agent = false;
    std::variant<SshPassword, SshKeyFile, SshPrivateKey, SshDefaultKeys> means;
    SshLoginQuestions questions;
};

// Authenticates a started session, which must not be shared yet, with the means of `login`:
// the agent's keys first where allowed, then the password, the key, or the default keys and a
// password. The session is put in non-blocking mode and each step waits through the session's
// own waits, so a session behind a jump host keeps its bridge served. Fails with a text; with
// SshLoginRefused when the server said no to the login.
void log_in(SshSessionCore& core, const SshLogin& login);
