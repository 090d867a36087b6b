/*
 * Assembles the Windows backend: one Backend table whose entries point at Windows implementations,
 * built on the first call to native_backend and returned by reference afterwards. Most entries
 * wrap Windows helpers that report failures as wide strings or Win32 codes and turn them into
 * QString results. The SSH agent entry gathers the running agents behind a bridge whose socket
 * libssh can use, and the font entry maps missing theme families to installed ones.
 */
#include "platform/platform.h"
#include "platform/font_families.h"
#include "platform/ssh_agent_link.h"
#include "platform/windows/agent_bridge.h"
#include "platform/windows/agent_clients.h"
#include "platform/windows/win32_error.h"
#include "platform/windows/win32_file_lock.h"
#include "platform/windows/module_path.h"
#include "platform/windows/rdp_host_windows.h"
#include "platform/windows/stream_sockets_windows.h"
#include "platform/windows/windows_secret_services.h"
#include "platform/windows/tcp_socket.h"
#include "platform/windows/ping_windows.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QStandardPaths>

#include <io.h>
#include <windows.h>

namespace platform {
namespace {

QString windows_executable_dir()
{
    const QString path = QString::fromStdWString(windows::module_file_name());
    if (path.isEmpty())
        return QDir::currentPath();
    // canonicalFilePath resolves links and dot segments in the module path; absolutePath then
    // drops the file name, leaving its folder.
    return QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath();
}

TcpSocket windows_tcp_connect(const QString& host, int port, int timeout_ms, QString& error)
{
    std::wstring reason;
    const std::intptr_t socket =
        windows::tcp_connect(host.toStdWString(), port, timeout_ms, reason);
    // On failure the wide reason becomes the QString error and the result is INVALID_TCP_SOCKET.
    if (socket == -1) {
        error = QString::fromStdWString(reason);
        return INVALID_TCP_SOCKET;
    }
    return socket;
}

Outcome<bool> windows_lock_open_file(int file_descriptor, int timeout_ms)
{
    unsigned long error = 0;
    // Three outcomes: locked gives true, held by another process gives false as an ordinary
    // answer, and only a failure becomes a failed Outcome carrying the system's text for the Win32
    // code.
    switch (windows::lock_whole_file(file_descriptor, timeout_ms, error)) {
    case windows::FileLockResult::locked:
        return true;
    case windows::FileLockResult::held_elsewhere:
        return false;
    case windows::FileLockResult::failed:
        break;
    }
    return Outcome<bool>::failed(QString::fromStdWString(windows::system_error_text(error)));
}

class BridgedAgentLink : public SshAgentLink {
public:
    explicit BridgedAgentLink(std::unique_ptr<windows::agent::AgentBridge> bridge)
        : bridge_(std::move(bridge))
    {
    }
    // The link keeps owning the bridge, so its thread goes on serving for as long as the link
    // lives, even after the socket is taken.
    TcpSocket take_socket() override { return bridge_->take_client_socket(); }

private:
    std::unique_ptr<windows::agent::AgentBridge> bridge_;
};

// libssh talks to an agent only through a socket; Windows' OpenSSH agent listens on a named
// pipe and Pageant on a window, so a bridge speaks for both, the OpenSSH agent first.
std::unique_ptr<SshAgentLink> windows_link_ssh_agent(int timeout_ms)
{
    namespace agent = windows::agent;
    std::vector<agent::AgentCall> agents;
    // This order also decides ownership in the bridge: a key both agents hold is signed by the
    // OpenSSH agent.
    if (agent::openssh_agent_running())
        agents.push_back(agent::ask_openssh_agent);
    if (agent::pageant_running())
        agents.push_back(agent::ask_pageant);
    // With neither agent running there is nothing to bridge, so no link is made.
    if (agents.empty())
        return nullptr;
    std::wstring error;
    auto bridge = agent::AgentBridge::open(
        std::move(agents), std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms),
        error);
    // The reason left in error is dropped here; the caller only sees that no link was made.
    if (!bridge)
        return nullptr;
    return std::make_unique<BridgedAgentLink>(std::move(bridge));
}

QStringList windows_resolve_host(const QString& host)
{
    QStringList addresses;
    for (const std::wstring& address : windows::resolve_host(host.toStdWString()))
        addresses << QString::fromStdWString(address);
    return addresses;
}

// An installed monospace family that draws at every size (the terminal zooms): the usual ones
// first, else any the system has.
QString installed_fixed_family()
{
    const QFontDatabase fonts;
    const QStringList families = fonts.families();
    // A family must be both fixed pitch and smoothly scalable, so a monospace font drawn only at
    // fixed sizes is passed over.
    const auto usable = [&fonts](const QString& family) {
        return fonts.isFixedPitch(family) && fonts.isSmoothlyScalable(family);
    };
    for (const QString& family : {QString("Lucida Console"), QString("Courier New"),
                                  QFontDatabase::systemFont(QFontDatabase::FixedFont).family()}) {
        // Installed families are matched without regard to case, but usable is asked about the
        // name as written here.
        if (families.contains(family, Qt::CaseInsensitive) && usable(family))
            return family;
    }
    for (const QString& family : families) {
        // "@" names the same family turned for vertical writing.
        if (!family.startsWith('@') && usable(family))
            return family;
    }
    // When nothing qualifies, the system's fixed font is returned anyway, so a substitute name is
    // always given.
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

// Windows has the theme's families since Vista, but an installation without them (a trimmed
// server image, wine) would put the terminal on a proportional font, and its grid of character
// cells would no longer line up: a missing family is taken by one that is there.
void substitute_missing_fonts()
{
    const QStringList families = QFontDatabase().families();
    const auto missing = [&families](const QString& family) {
        return !families.contains(family, Qt::CaseInsensitive);
    };
    // A substitution only redirects lookups of the missing name, so where the family exists
    // nothing changes.
    if (missing("Consolas"))
        QFont::insertSubstitution("Consolas", installed_fixed_family());
    if (missing("Segoe UI"))
        QFont::insertSubstitution("Segoe UI", first_installed_family({"Tahoma", "Arial"},
                                                                     QFontDatabase::GeneralFont));
}

Texts windows_texts()
{
    // The strings follow the field order of Texts: save_secret, about, drive_help,
    // credential_not_saved, backup_file_name.
    return Texts{"Save encrypted for this Windows user", "Native Windows multi-session RDP console.",
                 "Mapped drives appear under This PC on the remote server as \u2018C on your-computer\u2019.\n"
                 "Includes fixed, USB, and mapped network drives available when the session connects.",
                 "Windows could not save this credential: ", "tolvane-rdp-backup.qorn"};
}

}  // namespace

const Backend& native_backend()
{
    // The lambda runs once, on the first call; the language initializes a function-local static
    // only once, even with concurrent callers.
    static const Backend backend = [] {
        Backend b;
        b.supported = true;
        b.executable_dir = windows_executable_dir;
        b.runtime_dir = [] { return QStandardPaths::writableLocation(QStandardPaths::TempLocation); };
        b.install_font_substitutes = substitute_missing_fonts;
        // Lowers only the calling thread's priority, leaving the rest of the process as it was.
        b.yield_to_other_threads = [] { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); };
        b.make_rdp_host = make_windows_rdp_host;
        b.make_credential_manager = windows::make_credential_manager;
        b.make_data_protection = windows::make_data_protection;
        b.tcp_connect = windows_tcp_connect;
        b.close_tcp_socket = windows::close_tcp_socket;
        b.resolve_host = windows_resolve_host;
        b.make_ping = windows::make_ping;
        b.make_ping_program = windows::make_ping_program;
        b.link_ssh_agent = windows_link_ssh_agent;
        b.stream_sockets = windows::stream_sockets;
        // _commit flushes the descriptor's file to disk, and 0 from it means success.
        b.flush_to_disk = [](int file_descriptor) { return ::_commit(file_descriptor) == 0; };
        b.lock_open_file = windows_lock_open_file;
        b.texts = windows_texts;
        return b;
    }();
    return backend;
}

}  // namespace platform
