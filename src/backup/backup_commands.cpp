#include "ui/main_window.h"

#include "app/constants.h"
#include "backup/backup_file.h"
#include "common/atomic_file.h"
#include "common/failure.h"
#include "ui/dialogs.h"

#include <QFile>
#include <QStatusBar>

namespace {

const QString BACKUP_FILTER = "Tolvane backup (*.qorn)";

// The same prompt serves both commands; the caller decides what an empty password means.
std::optional<QString> ask_backup_password(MainWindow* window)
{
    return dialogs::get_text(window, "Backup password", "Encryption password:", QLineEdit::Password);
}

QByteArray read_backup(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(file.errorString());
    return file.readAll();
}

// Puts the restored profiles in place of the list. When the profile file cannot be written the
// previous list and health map come back, so that memory, screen and file keep agreeing.
void replace_profiles(MainWindow& window, const ConnectionList& restored)
{
    const ConnectionList previous = window.connections;
    const QHash<QString, Health> previous_health = window.health;
    // A backup of a list whose ids repeated would bring back what loading repairs.
    const int renewed = renew_repeated_ids(restored);
    window.connections = restored;
    window.health.clear();
    try {
        window.save_connections();
    } catch (const Failure&) {
        window.connections = previous;
        window.health = previous_health;
        throw;
    }
    if (renewed > 0)
        window.statusBar()->showMessage(renewed_ids_text(renewed));
    window.refresh_list();
    window.refresh_health();
}

}  // namespace

void MainWindow::export_backup()
{
    const QString path = dialogs::save_file(this, "Export encrypted backup", "tolvane-rdp-backup.qorn",
                                            BACKUP_FILTER);
    if (path.isEmpty())
        return;
    const std::optional<QString> password = ask_backup_password(this);
    if (!password || password->isEmpty())
        return;
    try {
        // Through a temporary, so a failed export never damages a file already there. The
        // backup is the user's own file, opened to whom their umask allows.
        write_file_atomically(path,
                              backup_file::export_bytes(connections, *password, constants().APP_NAME),
                              FileAccess::USER_DEFAULT);
    } catch (const Failure& failure) {
        dialogs::critical(this, constants().APP_NAME, "Backup failed:\n" + failure.text());
        return;
    }
    statusBar()->showMessage("Encrypted backup exported");
}

void MainWindow::restore_backup()
{
    const QString path = dialogs::open_file(this, "Restore encrypted backup", QString(), BACKUP_FILTER);
    if (path.isEmpty())
        return;
    const std::optional<QString> password = ask_backup_password(this);
    if (!password)
        return;
    try {
        const ConnectionList restored =
            backup_file::restore_bytes(read_backup(path), *password, constants().APP_NAME);
        if (!dialogs::question(this, constants().APP_NAME,
                               QString("Replace profiles with %1 restored profiles?").arg(restored.size())))
            return;
        replace_profiles(*this, restored);
    } catch (const Failure& failure) {
        dialogs::critical(this, constants().APP_NAME,
                          "Restore failed. Check file and password.\n\n" + failure.text());
    }
}
