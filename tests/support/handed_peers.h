#pragma once

#include <QString>

#include <optional>

// What the Linux side starts for a Windows test under wine, which cannot start Linux programs
// itself: kestrune_peer_host starts the peers, hands them over through these environment
// variables (paths in the form wine shows them) and runs the test.
namespace handed_peers {

inline constexpr char SSHD_PORT[] = "KESTRUNE_HANDED_SSHD_PORT";
inline constexpr char SSHD_FOLDER[] = "KESTRUNE_HANDED_SSHD_FOLDER";
inline constexpr char SSHD_KEY_USER[] = "KESTRUNE_HANDED_SSHD_KEY_USER";
inline constexpr char SSHD_PASSWORD_USER[] = "KESTRUNE_HANDED_SSHD_PASSWORD_USER";
inline constexpr char SSH_KEYS[] = "KESTRUNE_HANDED_SSH_KEYS";
inline constexpr char SSH_AGENT_PORT[] = "KESTRUNE_HANDED_SSH_AGENT_PORT";
inline constexpr char SILENT_PORT[] = "KESTRUNE_HANDED_SILENT_PORT";
inline constexpr char CLOSED_PORT[] = "KESTRUNE_HANDED_CLOSED_PORT";
inline constexpr char POSTGRES_URL[] = "KESTRUNE_HANDED_POSTGRES_URL";
inline constexpr char POSTGRES_PASSWORD[] = "KESTRUNE_HANDED_POSTGRES_PASSWORD";

// An sshd on 127.0.0.1, as SshdFixture describes it.
struct Sshd {
    int port = 0;
    // Its host keys, authorized_keys and sshd.log.
    QString folder;
    QString key_user;
    // Empty when the server has no password account.
    QString password_user;
};

std::optional<Sshd> sshd();
// The client keys SshSessionSetup names, made by ssh-keygen and puttygen and authorized on
// that server; empty when none were handed over.
QString ssh_keys_folder();
// Ports on 127.0.0.1, or 0 when none was handed over: a TCP relay to an OpenSSH ssh-agent that
// holds the key "id_ed25519" of the keys folder; a listener that accepts and never answers; a
// port where nothing listens.
int ssh_agent_port();
int silent_port();
int closed_port();

// A PostgreSQL server as PgServerFixture describes it: the owner's connection URL to its
// database (verify-full against the test authority, whose file is named in the wine form) and
// the owner's password; nothing when none was handed over.
struct Postgres {
    QString url;
    QString password;
};
std::optional<Postgres> postgres();

}  // namespace handed_peers
