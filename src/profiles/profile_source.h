#pragma once

#include "profiles/profile_file.h"
#include "profiles/profile_row.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

// One change of the list, as the store hands it to its source after making it in memory.
struct ProfileChange {
    enum class Kind {
        // New profiles, at the end (add, duplicate, import, copy to the shared list).
        Added,
        // `profile` took the place of `old` (an edit).
        Edited,
        Deleted,
        // A shared field of `profile` was changed in place (the user name asked for at connect).
        Kept,
        // Only a personal field of `profile` changed (the last-used stamp).
        Personal,
        // The whole list was put in place (a restore).
        Replaced,
        // The list as it stands, with no change of its own (repairs made while loading): only a
        // source that writes the whole list at every change writes anything for it.
        Whole,
    };
    Kind kind;
    ConnectionList profiles = {};
    ConnectionPtr old = nullptr;
    // The revision the editor opened, for an edit and a delete.
    qint64 base_revision = 0;
};

// An edit that could not be saved because someone else changed or deleted the profile since
// the editor opened it. Nothing of the user's edit is lost: `mine` holds all of it.
struct ProfileConflict {
    ConnectionPtr mine;
    // The profile as the editor opened it; null when not known.
    ConnectionPtr base;
    // The profile as it is now in the list; null when it was deleted meanwhile.
    ConnectionPtr theirs;
    // Who made the change that came between, and when; its revision is the base of a retry.
    profile_row::Stamp stamp;
};
Q_DECLARE_METATYPE(ProfileConflict)

// Where the store's list comes from and where its changes go: the profile file, written whole
// at every change, or the shared list in a database, changed row by row and live.
class ProfileSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The list to show at once. A source that reads it from elsewhere sends it later as
    // list_arrived.
    virtual LoadedProfiles load() = 0;
    // Writes a change that the store has already made to its list `all`. A source that writes
    // at once throws Failure when it cannot; one that writes elsewhere answers through its
    // signals.
    virtual void save(const ConnectionList& all, const ProfileChange& change) = 0;
    // Why the list cannot be changed now, in words for the user; empty when it can.
    virtual QString read_only_reason() const { return QString(); }
    // True while the list shown is not yet the source's: it arrives later as list_arrived.
    virtual bool loading() const { return false; }
    // True when hosts come from others (the shared list) and must pass the host check before
    // they reach ping or a session; a file's hosts are the user's own.
    virtual bool checks_hosts() const { return false; }
    // True when edits are checked against the revision the editor opened.
    virtual bool tracks_revisions() const { return false; }
    virtual profile_row::Stamp stamp_of(const QString& id) const
    {
        Q_UNUSED(id);
        return {};
    }
    // Where each id stands (the first place of a repeated one) in the list that list_arrived is
    // sending now, when the source made that off the GUI thread; empty when it made none.
    virtual QHash<QString, int> take_positions() { return {}; }

signals:
    // A whole new list, which takes the place of the store's.
    void list_arrived(const ConnectionList& profiles);
    // The list that arrived had that many repeated or empty ids, renewed in it but not yet saved.
    void ids_renewed(int count);
    // Rows someone changed (new or changed profiles, by id) and profiles deleted, by id.
    void rows_arrived(const ConnectionList& changed, const QStringList& deleted);
    void conflict(const ProfileConflict& conflict);
    // Whether and why the list is read-only, or where it comes from, changed.
    void state_changed();
    void status_message(const QString& text);
};
