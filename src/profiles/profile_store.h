#pragma once

#include "profiles/profile_file.h"

#include <QObject>
#include <QString>

// The list of server profiles, in file order, and the profile file it is written back to whole
// after every change. Records are shared: the list rows and an open session hold the very
// record the store holds, so that what they stamp on it reaches the file with the next save.
class ProfileStore : public QObject {
    Q_OBJECT
public:
    // A store of the profile file at path, which falls back to the legacy file when nothing
    // exists at path. It holds nothing until load_connections.
    ProfileStore(QString path, QString legacy, QObject* parent = nullptr);

    // Reads the file; never fails. Remembers a damaged file, to move it aside before the first
    // save, and how many ids the load renewed.
    void load_connections();
    // Writes the whole list; throws Failure.
    void save_connections();
    // Saves, and tells save_failed when the file could not be written; true when it was.
    bool save_connections_or_report();
    // Saves the ids the load renewed at once, so that secrets saved from now on stay with the
    // ids they were saved under, and says so; does nothing when the load renewed none.
    void save_renewed_ids();

    const ConnectionList& connections() const { return connections_; }
    // The profile with that id, or null: a session may hold a record that is in no list.
    ConnectionPtr find(const QString& id) const;
    // Puts a list in place in memory only; the next save writes it.
    void set_connections(ConnectionList profiles) { connections_ = std::move(profiles); }
    void append(ConnectionPtr profile);
    // Puts now in the place of old; false when old is no longer in the list.
    bool replace(const ConnectionPtr& old, ConnectionPtr now);
    void remove(const ConnectionPtr& profile);
    // Puts a whole new list in place and saves it. When the file cannot be written the previous
    // list comes back and the Failure is thrown, so that memory and file keep agreeing.
    void replace_all(const ConnectionList& profiles);

signals:
    // A light outcome for the status bar.
    void status_message(const QString& text);
    // The profile file could not be written; the text says why.
    void save_failed(const QString& failure);

private:
    const QString path_;
    const QString legacy_;
    ConnectionList connections_;
    // A profile file that existed but could not be read; moved aside before the first save.
    QString damaged_file_;
    // Profiles whose repeated or empty id the load replaced.
    int renewed_ids_ = 0;
};
