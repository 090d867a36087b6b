#pragma once

#include "profiles/profile_file.h"

#include <QObject>
#include <QString>

class QWidget;
class ProfileStore;

// Export of every profile to a password-encrypted backup file, and the restore that replaces
// the whole list with one.
class BackupCommands : public QObject {
    Q_OBJECT
public:
    BackupCommands(ProfileStore& store, QWidget* window);

    void export_backup();
    void restore_backup();

signals:
    // A restore put a new list in place and saved it: old health results no longer apply.
    void profiles_replaced();
    // A light outcome for the status bar.
    void status_message(const QString& text);

private:
    // Puts the restored profiles in place of the list and saves it; throws Failure, leaving the
    // list as it was, when the file cannot be written.
    void replace_profiles(const ConnectionList& restored);

    ProfileStore& store_;
    QWidget* window_;
};
