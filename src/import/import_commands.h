#pragma once

#include "import/imported_servers.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QWidget;
class ProfileStore;

// Adds the servers of OpenSSH configuration files and Remote Desktop files to the list, after
// saying how many are new and what the Remote Desktop files ask to share.
class ImportCommands : public QObject {
    Q_OBJECT
public:
    // What reads the chosen files, off the GUI thread; it gives up soon after its flag is set.
    using Reader = std::function<ImportedServers(const QStringList& paths, const std::atomic<bool>& cancel)>;

    ImportCommands(ProfileStore& store, QWidget* window);

    void import_servers();
    // Puts another reader in place of the one of the files (read_import_files); tests hold the
    // reading with it.
    void set_reader(Reader reader) { reader_ = std::move(reader); }

signals:
    // Servers were added to the list.
    void profiles_added();
    // A light outcome for the status bar.
    void status_message(const QString& text);

private:
    // Asks whether to add the servers, with a box per Remote Desktop file that asks to share
    // something; turns on in `to_add` what the user ticked. False when the user said No.
    bool confirm(std::vector<Connection>& to_add, const ImportedServers& servers, const QString& counts);

    ProfileStore& store_;
    QWidget* window_;
    Reader reader_;
    bool reading_ = false;
};
