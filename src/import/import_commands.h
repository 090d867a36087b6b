#pragma once

#include <QObject>
#include <QString>

class QWidget;
class ProfileStore;

// Adds the servers of OpenSSH configuration files and Remote Desktop files to the list, after
// saying how many are new.
class ImportCommands : public QObject {
    Q_OBJECT
public:
    ImportCommands(ProfileStore& store, QWidget* window);

    void import_servers();

signals:
    // Servers were added to the list.
    void profiles_added();
    // A light outcome for the status bar.
    void status_message(const QString& text);

private:
    ProfileStore& store_;
    QWidget* window_;
};
