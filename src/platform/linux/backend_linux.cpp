/*
 * Builds the Linux Backend once, filling its hooks with linux_backend functions and the helpers
 * below; every other part of the program reaches them through native_backend. The helpers find the
 * program's folder, map the Windows font names to installed families and give the texts that Linux
 * shows.
 */
#include "platform/platform.h"
#include "platform/font_families.h"

#include "platform/linux/file_lock_linux.h"
#include "platform/linux/freerdp_host.h"
#include "platform/linux/ping_linux.h"
#include "platform/linux/ssh_agent_socket.h"
#include "platform/linux/private_files_linux.h"
#include "platform/linux/regular_file_linux.h"
#include "platform/linux/secret_services.h"
#include "platform/linux/standin_leftovers.h"
#include "platform/linux/stream_sockets_posix.h"
#include "platform/linux/tcp_socket.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QStandardPaths>
#include <QStringList>

#include <sys/resource.h>
#include <unistd.h>

#include <climits>

namespace platform {
namespace {

QString program_folder()
{
    char buffer[PATH_MAX];
    // readlink does not end the text with a zero; the length it returns bounds the text instead,
    // and one byte of the buffer is left spare. On failure the current folder stands in.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return QDir::currentPath();
    const QString path = QString::fromLocal8Bit(buffer, int(length));
    // canonicalFilePath resolves links, and absolutePath takes its folder: "/opt/app/bin/prog"
    // gives "/opt/app/bin".
    return QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath();
}

// The theme names Windows families; without substitutes Qt would fall back to a proportional
// font for the terminal and its grid of character cells would no longer line up.
void substitute_windows_fonts()
{
    // The candidates are tried in order, so DejaVu wins where several are installed.
    const QString sans = first_installed_family({"DejaVu Sans", "Liberation Sans", "Noto Sans"},
                                                QFontDatabase::GeneralFont);
    const QString mono = first_installed_family({"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono"},
                                                QFontDatabase::FixedFont);
    // Qt uses the installed family wherever a font asks for one of these three names.
    QFont::insertSubstitution("Segoe UI", sans);
    QFont::insertSubstitution("Cascadia Mono", mono);
    QFont::insertSubstitution("Consolas", mono);
}

// Secrets go to the desktop keyring, or to encrypted files where none runs: the tick names
// neither. The drives option shares the home folder alone (FreeRDP's home drive).
Texts linux_texts()
{
    return Texts{"Save encrypted for this user",
                 "Multi-session SSH and Remote Desktop console for Linux.",
                 "Your home folder appears under This PC on the remote server.\n"
                 "Other folders and drives are not shared.",
                 "The credential could not be saved: ",
                 "tolvane-kestrune-backup.qorn"};
}

}  // namespace

const Backend& native_backend()
{
    // The lambda runs once, on the first call; C++ makes that first initialisation of a local
    // static happen only once, even with threads.
    static const Backend backend = [] {
        Backend b;
        b.supported = true;
        b.executable_dir = program_folder;
        b.runtime_dir = [] { return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); };
        b.remove_leftover_temporaries = linux_backend::remove_leftover_temporaries;
        b.install_font_substitutes = substitute_windows_fonts;
        // Linux keeps a nice value per thread: this lowers only the caller's.
        b.yield_to_other_threads = [] { ::setpriority(PRIO_PROCESS, 0, 10); };
        b.make_rdp_host = linux_backend::make_freerdp_host;
        b.make_credential_manager = linux_backend::make_credential_manager;
        b.make_data_protection = linux_backend::make_data_protection;
        b.prepare_secret_stores = linux_backend::prepare_secret_stores;
        b.unreachable_secret_store = linux_backend::unreachable_secret_store;
        b.retry_secret_store = linux_backend::retry_secret_store;
        b.tcp_connect = linux_backend::tcp_connect;
        b.close_tcp_socket = linux_backend::close_tcp_socket;
        b.resolve_host = linux_backend::resolve_host;
        b.make_ping = linux_backend::make_ping;
        b.make_ping_program = linux_backend::make_ping_program;
        b.link_ssh_agent = linux_backend::link_ssh_agent;
        b.stream_sockets = linux_backend::stream_sockets;
        b.make_private_folder = linux_backend::make_private_folder;
        b.restrict_path_to_owner = linux_backend::restrict_path_to_owner;
        b.restrict_folder_to_owner = linux_backend::restrict_folder_to_owner;
        b.restrict_file_to_owner = linux_backend::restrict_file_to_owner;
        // fsync returns 0 on success, which becomes true.
        b.flush_to_disk = [](int file_descriptor) { return ::fsync(file_descriptor) == 0; };
        b.terminal_keys_to_shell = true;
        b.lock_open_file = linux_backend::lock_open_file;
        b.names_open_file = linux_backend::names_open_file;
        b.open_regular_file = linux_backend::open_regular_file;
        b.texts = linux_texts;
        return b;
    }();
    return backend;
}

}  // namespace platform
