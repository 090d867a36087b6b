#pragma once

#include "platform/outcome.h"

#include <QString>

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

// A connected TCP socket as the operating system numbers it (a descriptor or a SOCKET handle),
// or INVALID_TCP_SOCKET.
using TcpSocket = std::intptr_t;
inline constexpr TcpSocket INVALID_TCP_SOCKET = -1;

// What the operating-system backend of this build provides. A backend fills in what it has;
// everything left empty counts as unavailable on this system.
struct Backend {
    bool supported = false;
    // The absolute folder that holds the running program, symbolic links resolved.
    QString (*executable_dir)() = nullptr;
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

// Called after the application object exists; does nothing where no substitutes are needed.
void install_font_substitutes();

// A TCP connection opened as Backend::tcp_connect describes; fails with a reason where the
// backend has no sockets.
TcpSocket tcp_connect(const QString& host, int port, int timeout_ms, QString& error);
void close_tcp_socket(TcpSocket socket);

// A link to the user's SSH agent as Backend::link_ssh_agent describes; null where no agent runs
// or the backend reaches none.
std::unique_ptr<SshAgentLink> link_ssh_agent(int timeout_ms);

}  // namespace platform
