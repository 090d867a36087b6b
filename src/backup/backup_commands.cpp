#include "backup/backup_commands.h"

#include "backup/backup_file.h"
#include "common/atomic_file.h"
#include "common/constants.h"
#include "common/failure.h"
#include "platform/texts.h"
#include "profiles/profile_store.h"
#include "widgets/dialogs.h"

#include <QFile>

namespace {

const QString BACKUP_FILTER = "Tolvane backup (*.qorn)";

// The same prompt serves both commands; the caller decides what an empty password means.
std::optional<QString> ask_backup_password(QWidget* window)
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

}  // namespace

BackupCommands::BackupCommands(ProfileStore& store, QWidget* window)
    : QObject(window), store_(store), window_(window)
{
}

void BackupCommands::replace_profiles(const ConnectionList& restored)
{
    // A backup of a list whose ids repeated would bring back what loading repairs.
    const int renewed = renew_repeated_ids(restored);
    store_.replace_all(restored);
    if (renewed > 0)
        emit status_message(renewed_ids_text(renewed));
    emit profiles_replaced();
}

void BackupCommands::export_backup()
{
    // A list still loading is empty: its backup would hold none of the user's servers.
    if (store_.loading()) {
        dialogs::information(window_, constants().APP_NAME, store_.read_only_reason());
        return;
    }
    const QString path = dialogs::save_file(window_, "Export encrypted backup", platform::texts().backup_file_name,
                                            BACKUP_FILTER);
    if (path.isEmpty())
        return;
    const std::optional<QString> password = ask_backup_password(window_);
    if (!password || password->isEmpty())
        return;
    try {
        // Through a temporary, so a failed export never damages a file already there. The
        // backup is the user's own file, opened to whom their umask allows.
        write_file_atomically(path,
                              backup_file::export_bytes(store_.connections(), *password, constants().APP_NAME),
                              FileAccess::USER_DEFAULT);
    } catch (const Failure& failure) {
        dialogs::critical(window_, constants().APP_NAME, "Backup failed:\n" + failure.text());
        return;
    }
    emit status_message("Encrypted backup exported");
}

void BackupCommands::restore_backup()
{
    const QString read_only = store_.read_only_reason();
    if (!read_only.isEmpty()) {
        dialogs::information(window_, constants().APP_NAME, read_only);
        return;
    }
    const QString path = dialogs::open_file(window_, "Restore encrypted backup", QString(), BACKUP_FILTER);
    if (path.isEmpty())
        return;
    const std::optional<QString> password = ask_backup_password(window_);
    if (!password)
        return;
    try {
        const ConnectionList restored =
            backup_file::restore_bytes(read_backup(path), *password, constants().APP_NAME);
        if (!dialogs::question(window_, constants().APP_NAME,
                               QString("Replace profiles with %1 restored profiles?").arg(restored.size())))
            return;
        replace_profiles(restored);
    } catch (const Failure& failure) {
        dialogs::critical(window_, constants().APP_NAME,
                          "Restore failed. Check file and password.\n\n" + failure.text());
    }
}
