#include "profiles/profile_store.h"

#include "common/atomic_file.h"
#include "common/failure.h"

#include <QDir>

ProfileStore::ProfileStore(QString path, QString legacy, QObject* parent)
    : QObject(parent), path_(std::move(path)), legacy_(std::move(legacy))
{
}

void ProfileStore::load_connections()
{
    LoadedProfiles loaded = load_profile_file(path_, legacy_);
    connections_ = loaded.connections;
    damaged_file_ = loaded.damaged_file;
    renewed_ids_ = loaded.renewed_ids;
}

void ProfileStore::save_connections()
{
    QString kept_as;
    if (!damaged_file_.isEmpty()) {
        kept_as = set_aside_damaged_file(damaged_file_);
        damaged_file_.clear();
    }
    write_file_atomically(path_, profile_file_bytes(connections_));
    if (!kept_as.isEmpty())
        emit status_message("The unreadable profile file was kept as " + QDir::toNativeSeparators(kept_as));
}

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
        text += "; the profile file could not be saved: " + failure.text();
    }
    emit status_message(text);
}

ConnectionPtr ProfileStore::find(const QString& id) const
{
    for (const ConnectionPtr& c : connections_) {
        if (c->id == id)
            return c;
    }
    return nullptr;
}

void ProfileStore::append(ConnectionPtr profile) { connections_.append(std::move(profile)); }

bool ProfileStore::replace(const ConnectionPtr& old, ConnectionPtr now)
{
    const int index = connections_.indexOf(old);
    if (index < 0)
        return false;
    connections_[index] = std::move(now);
    return true;
}

void ProfileStore::remove(const ConnectionPtr& profile) { connections_.removeAll(profile); }

void ProfileStore::replace_all(const ConnectionList& profiles)
{
    const ConnectionList previous = connections_;
    connections_ = profiles;
    try {
        save_connections();
    } catch (const Failure&) {
        connections_ = previous;
        throw;
    }
}
