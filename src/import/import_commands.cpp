#include "import/import_commands.h"

#include "common/constants.h"
#include "common/failure.h"
#include "import/imported_servers.h"
#include "import/openssh_config.h"
#include "import/rdp_file.h"
#include "profiles/profile_store.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFileInfo>

namespace {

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
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? qEnvironmentVariable("USERNAME") : user;
}

bool is_rdp_file(const QString& path)
{
    return QFileInfo(path).suffix().compare("rdp", Qt::CaseInsensitive) == 0;
}

ImportedServers read_servers(const QStringList& paths)
{
    const OpensshContext ssh{QDir::homePath(), local_user_name()};
    ImportedServers servers;
    for (const QString& path : paths)
        servers.add(is_rdp_file(path) ? read_rdp_file(path) : read_openssh_config(path, ssh));
    return servers;
}

QString servers_text(int count) { return QString("%1 %2").arg(count).arg(count == 1 ? "server" : "servers"); }

}  // namespace

ImportCommands::ImportCommands(ProfileStore& store, QWidget* window)
    : QObject(window), store_(store), window_(window)
{
}

void ImportCommands::import_servers()
{
    const QString read_only = store_.read_only_reason();
    if (!read_only.isEmpty()) {
        dialogs::information(window_, constants().APP_NAME, read_only);
        return;
    }
    const QStringList paths =
        dialogs::open_files(window_, "Import servers", default_import_path(), IMPORT_FILTER);
    if (paths.isEmpty())
        return;
    ImportedServers servers;
    try {
        servers = read_servers(paths);
    } catch (const Failure& failure) {
        dialogs::critical(window_, constants().APP_NAME, "Import failed:\n" + failure.text());
        return;
    }
    const ImportPlan plan = plan_import(store_.connections(), servers.profiles);
    const QString counts = import_counts_text(plan, servers);
    const int count = int(plan.to_add.size());
    if (count == 0) {
        dialogs::information(window_, constants().APP_NAME, "No new servers to import.\n\n" + counts);
        return;
    }
    const QString question =
        QString("Add %1 to the group \u2018%2\u2019?\n\n").arg(servers_text(count), IMPORT_GROUP) + counts;
    if (!dialogs::question(window_, constants().APP_NAME, question))
        return;
    ConnectionList added;
    for (const Connection& c : plan.to_add)
        added.append(std::make_shared<Connection>(c));
    if (store_.add_profiles(added))
        emit status_message("Imported " + servers_text(count));
    emit profiles_added();
}
