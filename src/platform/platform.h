#pragma once

#include "platform/outcome.h"
#include "platform/tcp_socket.h"
#include "platform/texts.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QFile;
class QFileDevice;
class QWidget;
class RdpHost;

namespace platform {

class CredentialManager;
class Ping;
class PingMethod;
class DataProtection;
class SshAgentLink;
class StreamSockets;

// What the operating-system backend of this build provides. A backend fills in what it has;
// everything left empty counts as unavailable on this system.
struct Backend {
    bool supported = false;
    // The absolute folder that holds the running program, symbolic links resolved.
    QString (*executable_dir)() = nullptr;
    // A folder of the current user's that other users cannot write to, for the files through
    // which two starts of the program find each other.
    QString (*runtime_dir)() = nullptr;
    // Removes what writes of the platform's own stores left behind when a crash cut them short.
    void (*remove_leftover_temporaries)() = nullptr;
    // Maps the Windows font families of the theme onto families installed on this system.
    void (*install_font_substitutes)() = nullptr;
    // Lowers the calling thread's share of the processor below the program's other threads.
    void (*yield_to_other_threads)() = nullptr;
    // A new host widget for the Remote Desktop control; without it no control ever loads.
    RdpHost* (*make_rdp_host)(QWidget* parent) = nullptr;
    // Windows Credential Manager and the Data Protection API of the current user, or what
    // stands in for them.
    std::unique_ptr<CredentialManager> (*make_credential_manager)() = nullptr;
    std::unique_ptr<DataProtection> (*make_data_protection)() = nullptr;
    // Decides once, at start-up, where saved secrets are kept and writes the choice to the log.
    void (*prepare_secret_stores)() = nullptr;
    // Why the store that would keep the user's secrets cannot be used now (a desktop keyring
    // that does not answer), where the backend fell back to another; empty when it did not.
    QString (*unreachable_secret_store)() = nullptr;
    // Asks the unreachable store again; true when it answers now and keeps the secrets from here
    // on.
    bool (*retry_secret_store)() = nullptr;
    // Resolves `host` and tries each address in turn, each with `timeout_ms` to connect. Gives a
    // blocking socket, or INVALID_TCP_SOCKET with the reason in `error`.
    TcpSocket (*tcp_connect)(const QString& host, int port, int timeout_ms, QString& error) = nullptr;
    void (*close_tcp_socket)(TcpSocket socket) = nullptr;
    // The numeric addresses a host name resolves to, in the resolver's order; empty when it does
    // not resolve. Blocks for as long as the system's resolver takes, and touches no shared state.
    QStringList (*resolve_host)(const QString& host) = nullptr;
    // Chooses the best way of pinging this system allows this process (platform/ping.h).
    std::unique_ptr<PingMethod> (*make_ping)() = nullptr;
    // The system's ping program once per host, the last of those ways.
    std::unique_ptr<Ping> (*make_ping_program)() = nullptr;
    // Reaches the SSH agent the user runs for one login (platform/ssh_agent_link.h): null when
    // none runs. Each request to the agent is answered within `timeout_ms`.
    std::unique_ptr<SshAgentLink> (*link_ssh_agent)(int timeout_ms) = nullptr;
    // Non-blocking sockets for the bridges and tunnels of SSH sessions (platform/stream_sockets.h).
    const StreamSockets& (*stream_sockets)() = nullptr;
    // Owner-only files and folders (platform/private_files.h); left empty where the system keeps
    // a user's files private by other means.
    Outcome<> (*make_private_folder)(const QString& folder) = nullptr;
    Outcome<> (*restrict_path_to_owner)(const QString& path) = nullptr;
    Outcome<> (*restrict_folder_to_owner)(const QString& folder) = nullptr;
    Outcome<> (*restrict_file_to_owner)(QFileDevice& file) = nullptr;
    // Waits until what was written through the open file descriptor is on the disk; false when
    // the system reports a failure.
    bool (*flush_to_disk)(int file_descriptor) = nullptr;
    // Whether Ctrl+F, Ctrl+N and Ctrl+V reach the shell in a terminal unless the user chose
    // otherwise, as the system's own terminals have them (on Windows they are the window's).
    bool terminal_keys_to_shell = false;
    // Takes an exclusive lock on the open file descriptor (platform/file_lock.h), waiting at
    // most `timeout_ms` while another process holds it: true once taken, false when the other
    // still held it at the end. The lock goes when the file is closed.
    Outcome<bool> (*lock_open_file)(int file_descriptor, int timeout_ms) = nullptr;
    // Whether `path` still names the open file, which a lock's last holder may have removed
    // before it let go; left empty where an open file cannot be removed.
    bool (*names_open_file)(const QString& path, int file_descriptor) = nullptr;
    // Opens a regular file for reading in one step with the check that it is one, never
    // waiting on a FIFO (platform/regular_file.h); left empty where a check before the open is
    // all the system needs.
    Outcome<> (*open_regular_file)(QFile& file) = nullptr;
    // The texts of platform/texts.h, worded for this system.
    Texts (*texts)() = nullptr;
};

// Defined once per backend (platform/windows, platform/linux, platform/none).
const Backend& native_backend();

// True on the systems this product runs on.
bool supported_platform();

// Chooses, before anything is read, where the backend keeps saved secrets, and says which in the
// program's log; does nothing where the backend has one place only.
void prepare_secret_stores();

// The backend's reason why the user's preferred secret store cannot be used now; empty where it
// can, or where the backend has only one.
QString unreachable_secret_store();

// The folder of the program, or the working directory when the backend cannot tell.
QString executable_dir();

// The backend's runtime folder, or the system's temporary folder where it has none.
QString runtime_dir();

// The backend's removal of its stores' leftover temporaries; nothing where it has none.
void remove_leftover_temporaries();

// Called after the application object exists; does nothing where no substitutes are needed.
void install_font_substitutes();

// For a thread of background work that the window must not wait behind on a busy machine; it
// still runs whenever a processor is free. Does nothing where the backend cannot.
void yield_to_other_threads();

// A TCP connection opened as Backend::tcp_connect describes; fails with a reason where the
// backend has no sockets.
TcpSocket tcp_connect(const QString& host, int port, int timeout_ms, QString& error);
void close_tcp_socket(TcpSocket socket);

// A link to the user's SSH agent as Backend::link_ssh_agent describes; null where no agent runs
// or the backend reaches none.
std::unique_ptr<SshAgentLink> link_ssh_agent(int timeout_ms);

// The backend's name resolution; nothing where the backend has none.
QStringList resolve_host(const QString& host);

// The backend's flush of an open file to disk; false where the backend has none.
bool flush_to_disk(int file_descriptor);

// Backend::terminal_keys_to_shell of this system.
bool terminal_keys_to_shell_by_default();

}  // namespace platform
