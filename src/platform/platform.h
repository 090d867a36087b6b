#pragma once

#include "platform/outcome.h"
#include "platform/tcp_socket.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QFileDevice;
class QWidget;
class RdpHost;

namespace platform {

class CredentialManager;
class Ping;
class DataProtection;
class SshAgentLink;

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
    // A new host widget for the Remote Desktop control; without it no control ever loads.
    RdpHost* (*make_rdp_host)(QWidget* parent) = nullptr;
    // Windows Credential Manager and the Data Protection API of the current user, or what
    // stands in for them.
    std::unique_ptr<CredentialManager> (*make_credential_manager)() = nullptr;
    std::unique_ptr<DataProtection> (*make_data_protection)() = nullptr;
    // Decides once, at start-up, where saved secrets are kept and writes the choice to the log.
    void (*prepare_secret_stores)() = nullptr;
    // Resolves `host` and tries each address in turn, each with `timeout_ms` to connect. Gives a
    // blocking socket, or INVALID_TCP_SOCKET with the reason in `error`.
    TcpSocket (*tcp_connect)(const QString& host, int port, int timeout_ms, QString& error) = nullptr;
    void (*close_tcp_socket)(TcpSocket socket) = nullptr;
    // The numeric addresses a host name resolves to, in the resolver's order; empty when it does
    // not resolve. Blocks for as long as the system's resolver takes, and touches no shared state.
    QStringList (*resolve_host)(const QString& host) = nullptr;
    // Makes the system's ping program runner (platform/ping.h).
    std::unique_ptr<Ping> (*make_ping)() = nullptr;
    // Reaches the SSH agent the user runs for one login (platform/ssh_agent_link.h): null when
    // none runs. Each request to the agent is answered within `timeout_ms`.
    std::unique_ptr<SshAgentLink> (*link_ssh_agent)(int timeout_ms) = nullptr;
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
};

// Defined once per backend (platform/windows, platform/linux, platform/none).
const Backend& native_backend();

// True on the systems this product runs on.
bool supported_platform();

// Chooses, before anything is read, where the backend keeps saved secrets, and says which in the
// program's log; does nothing where the backend has one place only.
void prepare_secret_stores();

// The folder of the program, or the working directory when the backend cannot tell.
QString executable_dir();

// The backend's runtime folder, or the system's temporary folder where it has none.
QString runtime_dir();

// The backend's removal of its stores' leftover temporaries; nothing where it has none.
void remove_leftover_temporaries();

// Called after the application object exists; does nothing where no substitutes are needed.
void install_font_substitutes();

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
