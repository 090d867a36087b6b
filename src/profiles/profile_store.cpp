/*
 * Holds the profile list in memory and passes each change to a ProfileSource. That is the profile
 * file at first, and set_source can swap it. The source's signals replace the whole list
 * (take_list) or patch it by id (take_rows). Changes are made in memory before the source saves
 * them, and only replace_all undoes one when the save fails. Look-ups by id use a lazily built
 * index of first positions. It stays usable across appends and removals by scanning a window for
 * profiles moved up since it was made.
 */
#include "profiles/profile_store.h"

#include "common/failure.h"
#include "profiles/profile_file_source.h"
#include "profiles/profile_rules.h"
#include "profiles/utc_timestamp.h"

#include <QHash>
#include <QSet>

#include <algorithm>

ProfileStore::ProfileStore(QString path, QString legacy, QObject* parent) : QObject(parent)
{
    qRegisterMetaType<ProfileConflict>();
    set_source(std::make_unique<ProfileFileSource>(std::move(path), std::move(legacy)));
}

ProfileStore::~ProfileStore() = default;

void ProfileStore::set_source(std::unique_ptr<ProfileSource> source)
{
    const bool replacing = source_ != nullptr;
    source_ = std::move(source);
    connect(source_.get(), &ProfileSource::status_message, this, &ProfileStore::status_message);
    connect(source_.get(), &ProfileSource::list_arrived, this, &ProfileStore::take_list);
    connect(source_.get(), &ProfileSource::rows_arrived, this, &ProfileStore::take_rows);
    connect(source_.get(), &ProfileSource::conflict, this, &ProfileStore::conflict);
    connect(source_.get(), &ProfileSource::state_changed, this, &ProfileStore::source_state_changed);
    connect(source_.get(), &ProfileSource::ids_renewed, this, [this](int count) {
        renewed_ids_ = count;
        // Repairs found by a background read are saved at once, as a Whole change.
        save_renewed_ids();
    });
    // The constructor's source loads nothing here; its list comes when load_connections is called.
    // A replacing source is loaded at once, and views learn that both the list and its state
    // changed.
    if (!replacing)
        return;
    load_connections();
    emit list_replaced();
    emit source_state_changed();
}

void ProfileStore::load_connections()
{
    LoadedProfiles loaded = source_->load();
    set_connections(loaded.connections);
    renewed_ids_ = loaded.renewed_ids;
}

void ProfileStore::save_connections() { source_->save(connections_, {ProfileChange::Kind::Whole}); }

bool ProfileStore::save_connections_or_report()
{
    try {
        save_connections();
        return true;
    } catch (const Failure& failure) {
        emit save_failed(failure.text());
        return false;
    }
}

void ProfileStore::save_renewed_ids()
{
    if (renewed_ids_ == 0)
        return;
    QString text = renewed_ids_text(renewed_ids_);
    try {
        save_connections();
    } catch (const Failure& failure) {
        // The status message reports the renewed ids even when saving fails, with the failure
        // added to it.
        text += "; the profile file could not be saved: " + failure.text();
    }
    emit status_message(text);
}

void ProfileStore::set_connections(ConnectionList profiles)
{
    connections_ = std::move(profiles);
    forget_positions();
}

void ProfileStore::append(ConnectionPtr profile)
{
    // Checking positions_valid_ first keeps index_of from building the whole index just for an
    // append. A repeated id keeps its first position.
    if (positions_valid_ && index_of(profile->id) < 0)
        positions_.insert(profile->id, connections_.size());
    connections_.append(std::move(profile));
}

bool ProfileStore::replace(const ConnectionPtr& old, ConnectionPtr now)
{
    int index = index_of(old->id);
    // The index holds an id's first place. When that holds another record with the same id, or the
    // index is stale, a search by pointer finds old.
    if (index < 0 || connections_[index] != old)
        index = connections_.indexOf(old);
    if (index < 0)
        return false;
    // A new id at this place would leave the index wrong for both ids, so it is rebuilt on next
    // use.
    if (now->id != old->id)
        forget_positions();
    connections_[index] = std::move(now);
    return true;
}

void ProfileStore::remove(const ConnectionPtr& profile)
{
    moved_up(connections_.removeAll(profile));
}

void ProfileStore::moved_up(int removed)
{
    // removed_since_ bounds how far any profile can have moved up since the index was made;
    // index_of scans that many extra places.
    removed_since_ += removed;
    // Past this, a look-up would scan more than making the index again costs once.
    constexpr int MOST_REMOVED = 256;
    if (removed_since_ > MOST_REMOVED)
        forget_positions();
}

bool ProfileStore::host_allowed(const Connection& profile) const
{
    return !source_->checks_hosts() || is_importable_host(profile.host);
}

ConnectionList ProfileStore::reachable_profiles() const
{
    if (!source_->checks_hosts())
        return connections_;
    ConnectionList allowed;
    allowed.reserve(connections_.size());
    for (const ConnectionPtr& profile : connections_) {
        if (is_importable_host(profile->host))
            allowed.append(profile);
    }
    return allowed;
}

ConnectionPtr ProfileStore::find(const QString& id) const
{
    const int at = index_of(id);
    return at < 0 ? nullptr : connections_[at];
}

bool ProfileStore::save_change(const ProfileChange& change)
{
    try {
        source_->save(connections_, change);
        return true;
    } catch (const Failure& failure) {
        // The change stays in the list in memory; the caller learns of the failure from
        // save_failed and the false result.
        emit save_failed(failure.text());
        return false;
    }
}

bool ProfileStore::add_profiles(const ConnectionList& profiles)
{
    if (!read_only_reason().isEmpty())
        return false;
    for (const ConnectionPtr& profile : profiles)
        append(profile);
    return save_change({ProfileChange::Kind::Added, profiles});
}

bool ProfileStore::update_profile(const ConnectionPtr& old, ConnectionPtr now, qint64 base_revision)
{
    if (!read_only_reason().isEmpty())
        return false;
    ConnectionPtr current = old;
    if (source_->tracks_revisions()) {
        // A colleague's change puts a new record in place; the id finds what the list holds now.
        current = find(old->id);
        const profile_row::Stamp stamp = source_->stamp_of(old->id);
        // For example, an editor opened at revision 5 after a colleague saved revision 6 gets a
        // conflict carrying stamp 6, the base of a retry. A profile deleted meanwhile leaves
        // current null.
        if (!current || stamp.revision != base_revision) {
            emit conflict({now, old, current, stamp});
            return false;
        }
    }
    if (!replace(current, now))
        return false;
    return save_change({ProfileChange::Kind::Edited, {now}, current, base_revision});
}

bool ProfileStore::delete_profile(const ConnectionPtr& profile)
{
    if (!read_only_reason().isEmpty())
        return false;
    remove(profile);
    return save_change({ProfileChange::Kind::Deleted, {profile}, nullptr, source_->stamp_of(profile->id).revision});
}

void ProfileStore::save_profile(const ConnectionPtr& profile)
{
    // Unlike the other changes, this one does not check read_only_reason first.
    save_change({ProfileChange::Kind::Kept, {profile}, nullptr, source_->stamp_of(profile->id).revision});
}

void ProfileStore::stamp_last_used(const ConnectionPtr& profile)
{
    profile->last_used = utc_timestamp_now();
    save_change({ProfileChange::Kind::Personal, {profile}});
}

void ProfileStore::replace_all(const ConnectionList& profiles)
{
    const QString refused = read_only_reason();
    if (!refused.isEmpty())
        throw Failure(refused);
    const ConnectionList previous = connections_;
    set_connections(profiles);
    try {
        source_->save(connections_, {ProfileChange::Kind::Replaced, profiles});
    } catch (const Failure&) {
        // A failed save puts the previous list back before the Failure goes on to the caller.
        set_connections(previous);
        throw;
    }
}

void ProfileStore::take_list(const ConnectionList& profiles)
{
    set_connections(profiles);
    // The source may hand over an index it made off this thread; an empty one makes index_of build
    // its own on first use.
    positions_ = source_->take_positions();
    positions_valid_ = !positions_.isEmpty();
    removed_since_ = 0;
    emit list_replaced();
}

int ProfileStore::index_of(const QString& id) const
{
    if (!positions_valid_) {
        positions_ = profile_row::positions_of(connections_);
        positions_valid_ = true;
        removed_since_ = 0;
    }
    const auto found = positions_.constFind(id);
    if (found == positions_.cend())
        return -1;
    // Profiles removed since the index was made moved later ones up by as many places at most;
    // the first match from the top is the first profile of the id.
    const int last = std::min(*found, int(connections_.size()) - 1);
    // Since the index was made, profiles have only moved up, and by at most removed_since_ places.
    // An id indexed at 10 with 3 removed since is looked for at 7 to 10.
    for (int at = std::max(0, *found - removed_since_); at <= last; ++at) {
        if (connections_[at]->id == id)
            return at;
    }
    // The profile was removed.
    positions_.erase(found);
    return -1;
}

void ProfileStore::take_rows(const ConnectionList& changed, const QStringList& deleted)
{
    for (const ConnectionPtr& profile : changed) {
        const int at = index_of(profile->id);
        // A changed row replaces the first record with its id, keeping its place; a new id goes to
        // the end.
        if (at >= 0)
            connections_[at] = profile;
        else
            append(profile);
    }
    if (!deleted.isEmpty()) {
        const QSet<QString> gone(deleted.begin(), deleted.end());
        const int before = connections_.size();
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [&](const ConnectionPtr& p) { return gone.contains(p->id); }),
                           connections_.end());
        moved_up(before - connections_.size());
    }
    emit rows_changed();
}
