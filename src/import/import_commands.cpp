/*
 * Runs the import command: picks files, reads them off the GUI thread through a reader that can be
 * replaced, checks the servers found against the store, asks for confirmation, then adds the new
 * ones. The reading_ flag keeps a second import from starting inside the reading's own event loop.
 * Outcomes reach the window through status_message and profiles_added.
 */
#include "import/import_commands.h"

#include "common/constants.h"
#include "common/failure.h"
#include "import/import_files.h"
#include "profiles/profile_store.h"
#include "widgets/background_work.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// The first entry also matches a file named plain "config", the usual OpenSSH name, which has no
// extension.
const QString IMPORT_FILTER =
    "OpenSSH config and Remote Desktop files (config *.conf *.rdp);;Remote Desktop files (*.rdp);;"
    "All files (*)";

// The user's OpenSSH configuration when there is one, else the nearest folder that exists.
QString default_import_path()
{
    const QDir home = QDir::home();
    const QString config = home.filePath(".ssh/config");
    if (QFileInfo(config).isFile())
        return config;
    const QString folder = home.filePath(".ssh");
    return QFileInfo(folder).isDir() ? folder : home.path();
}

QString local_user_name()
{
    // USERNAME is used only when USER is unset or empty; when both are empty the name is empty.
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("USERNAME") : user;
}

// For example, 1 gives "1 server" and 3 gives "3 servers".
QString servers_text(int count) { return QString("%1 %2").arg(count).arg(count == 1 ? "server" : "servers"); }

}  // namespace

ImportCommands::ImportCommands(ProfileStore& store, QWidget* window)
    : QObject(window), store_(store), window_(window)
{
    // The home folder and user name are read each time the reader runs, not once at construction.
    reader_ = [](const QStringList& paths, const std::atomic<bool>& cancel) {
        return read_import_files(paths, OpensshContext{QDir::homePath(), local_user_name()}, cancel);
    };
}

void ImportCommands::import_servers()
{
    // The reading runs an event loop of its own: a second import would start inside it.
    if (reading_)
        return;
    const QString read_only = store_.read_only_reason();
    // A store that cannot be written is reported before any file dialog opens.
    if (!read_only.isEmpty()) {
        dialogs::information(window_, constants().APP_NAME, read_only);
        return;
    }
    const QStringList paths =
        dialogs::open_files(window_, "Import servers", default_import_path(), IMPORT_FILTER);
    // An empty list means the file dialog was cancelled.
    if (paths.isEmpty())
        return;
    ImportedServers servers;
    bool cancelled = false;
    QString failure;
    reading_ = true;
    try {
        cancelled = run_off_the_gui_thread(window_, "Import servers", "Reading the chosen files…",
                                           [&](const std::atomic<bool>& cancel) {
                                               servers = reader_(paths, cancel);
                                           });
    } catch (const Failure& thrown) {
        failure = thrown.text();
    }
    reading_ = false;
    // A cancel shows up in one of two ways: the helper reports it, or the reader throws
    // Failure(IMPORT_CANCELLED). Both give the same quiet status message.
    if (cancelled || failure == IMPORT_CANCELLED) {
        emit status_message("Import cancelled");
        return;
    }
    if (!failure.isEmpty()) {
        dialogs::critical(window_, constants().APP_NAME, "Import failed:\n" + failure);
        return;
    }
    // Servers already in the store are counted as skipped and not added again; the counts text
    // appears in every later message.
    ImportPlan plan = plan_import(store_.connections(), servers.profiles);
    const QString counts = import_counts_text(plan, servers);
    const int count = int(plan.to_add.size());
    if (count == 0) {
        dialogs::information(window_, constants().APP_NAME, "No new servers to import.\n\n" + counts);
        return;
    }
    if (!confirm(plan.to_add, servers, counts))
        return;
    ConnectionList added;
    for (const Connection& c : plan.to_add)
        added.append(std::make_shared<Connection>(c));
    // profiles_added is emitted even when add_profiles returns false; only the status message
    // depends on the result.
    if (store_.add_profiles(added))
        emit status_message("Imported " + servers_text(count));
    emit profiles_added();
}

bool ImportCommands::confirm(std::vector<Connection>& to_add, const ImportedServers& servers,
                             const QString& counts)
{
    QString question = QString("Add %1 to the group \u2018%2\u2019?\n\n")
                           .arg(servers_text(int(to_add.size())), IMPORT_GROUP)
                       + counts;
    // Only the files whose server is added have anything to grant.
    std::vector<RdpFileRequests> asked;
    for (const RdpFileRequests& requests : servers.rdp_requests) {
        const bool added = std::any_of(to_add.begin(), to_add.end(), [&](const Connection& c) {
            return c.id == requests.profile_id;
        });
        // A request whose server was skipped as already present is dropped here, so no box is
        // shown for it.
        if (added && requests.asks_anything())
            asked.push_back(requests);
    }
    if (asked.empty())
        return dialogs::question(window_, constants().APP_NAME, question);

    // A file can come from anyone: sharing files and a gateway that sees the password wait for
    // the user's tick.
    question += "\n\nSome files ask for more than a connection. Tick what to allow; the rest is "
                "left off:";
    QStringList choices;
    for (const RdpFileRequests& requests : asked)
        choices << rdp_requests_text(requests);
    const std::optional<QList<bool>> ticked =
        dialogs::question_with_choices(window_, constants().APP_NAME, question, choices);
    // No choice list means the user declined, and nothing is added.
    if (!ticked)
        return false;
    std::vector<RdpFileRequests> granted;
    for (int i = 0; i < int(asked.size()); ++i) {
        // value(i) gives false for an index the list lacks, so a missing tick leaves that request
        // off.
        if (ticked->value(i))
            granted.push_back(asked[std::size_t(i)]);
    }
    // The grants are written into the caller's to_add, which the profiles added to the store are
    // copied from.
    grant_rdp_requests(to_add, granted);
    return true;
}
