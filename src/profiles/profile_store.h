#pragma once

#include "profiles/profile_source.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

// The list of server profiles and the source it is kept in: the profile file, written back whole
// after every change, or the shared list in a database, changed row by row and live. Records are
// shared: the list rows and an open session hold the very record the store holds, so that what
// they stamp on it reaches the source with the next save.
class ProfileStore : public QObject {
    Q_OBJECT
public:
    // A store of the profile file at path, which falls back to the legacy file when nothing
    // exists at path. It holds nothing until load_connections.
    ProfileStore(QString path, QString legacy, QObject* parent = nullptr);
    ~ProfileStore() override;

    // Takes another source and loads from it at once; the list becomes whatever that source
    // shows first (list_replaced tells).
    void set_source(std::unique_ptr<ProfileSource> source);
    ProfileSource& source() const { return *source_; }

    // Reads the source; never fails. Remembers how many ids the load renewed.
    void load_connections();
    // Writes the whole list to a source that keeps it whole (the file); throws Failure.
    void save_connections();
    // Saves, and tells save_failed when the file could not be written; true when it was.
    bool save_connections_or_report();
    // Saves the ids the load renewed at once (a list that arrives later: when it arrives), so
    // that secrets saved from now on stay with the ids they were saved under, and says so; does
    // nothing when the load renewed none.
    void save_renewed_ids();

    const ConnectionList& connections() const { return connections_; }
    // Changes in memory only; the next save writes them.
    void set_connections(ConnectionList profiles);
    void append(ConnectionPtr profile);
    // Puts now in the place of old; false when old is no longer in the list.
    bool replace(const ConnectionPtr& old, ConnectionPtr now);
    void remove(const ConnectionPtr& profile);

    // The changes of the commands: each is made in the list at once and saved (the file whole,
    // the shared list by one statement); true when it was saved or sent. A failed file save is
    // told by save_failed and the change stays in memory. While the list is read-only they
    // change nothing.
    bool add_profiles(const ConnectionList& profiles);
    // An edit of the profile `old`, whose editor opened at base_revision. False when nothing
    // was saved: the list is read-only, old went away with a restore, or someone changed or
    // deleted the profile since the editor opened (conflict tells).
    bool update_profile(const ConnectionPtr& old, ConnectionPtr now, qint64 base_revision);
    bool delete_profile(const ConnectionPtr& profile);
    // A shared field of the profile was changed in place: keeps it.
    void save_profile(const ConnectionPtr& profile);
    // Stamps the profile as used now and keeps that for this user.
    void stamp_last_used(const ConnectionPtr& profile);
    // Puts a whole new list in place and saves it. When the file cannot be written the previous
    // list comes back and the Failure is thrown, so that memory and file keep agreeing.
    void replace_all(const ConnectionList& profiles);

    // True while the source is still reading the list; it is read-only until list_replaced.
    bool loading() const { return source_->loading(); }
    // Why the list cannot be changed now; empty when it can.
    QString read_only_reason() const { return source_->read_only_reason(); }
    // The revision of a profile as this store last saw it; 0 for a source without revisions.
    qint64 revision_of(const QString& id) const { return source_->stamp_of(id).revision; }
    // True when the profile's host may reach ping or a session: always for the file; for the
    // shared list, when it passes the same host check as an imported one.
    bool host_allowed(const Connection& profile) const;
    // The profiles whose host is allowed.
    ConnectionList reachable_profiles() const;
    // The record of that id in the list, or null.
    ConnectionPtr find(const QString& id) const;

signals:
    // A light outcome for the status bar.
    void status_message(const QString& text);
    // The profile file could not be written; the text says why.
    void save_failed(const QString& failure);
    // The source put a whole new list in place.
    void list_replaced();
    // The source changed some rows (a colleague's change, or the answer to one's own).
    void rows_changed();
    void conflict(const ProfileConflict& conflict);
    // The source became or stopped being read-only, or reached or lost its database.
    void source_state_changed();

private:
    bool save_change(const ProfileChange& change);
    void take_rows(const ConnectionList& changed, const QStringList& deleted);
    void take_list(const ConnectionList& profiles);
    int index_of(const QString& id) const;
    // Whatever changes the list other than by putting a record in the place of one of the same
    // id, appending or removing, calls this.
    void forget_positions() { positions_valid_ = false; }
    // Profiles were removed from the list.
    void moved_up(int removed);

    std::unique_ptr<ProfileSource> source_;
    ConnectionList connections_;
    // Where each id stood in the list (the first of a repeated id) when the index was made, or
    // when it was appended: a colleague's edit of one row in 50,000 must not scan them all.
    mutable QHash<QString, int> positions_;
    mutable bool positions_valid_ = false;
    // Profiles removed since: each place may have moved up by as many.
    mutable int removed_since_ = 0;
    // Profiles whose repeated or empty id the load replaced.
    int renewed_ids_ = 0;
};
