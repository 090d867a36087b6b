#include "profiles/profile_file_source.h"

#include "common/atomic_file.h"

#include <QDir>

ProfileFileSource::ProfileFileSource(QString path, QString legacy, QObject* parent)
    : ProfileSource(parent), path_(std::move(path)), legacy_(std::move(legacy))
{
}

LoadedProfiles ProfileFileSource::load()
{
    LoadedProfiles loaded = load_profile_file(path_, legacy_);
    damaged_file_ = loaded.damaged_file;
    return loaded;
}

void ProfileFileSource::save(const ConnectionList& all, const ProfileChange&)
{
    QString kept_as;
    if (!damaged_file_.isEmpty()) {
        kept_as = set_aside_damaged_file(damaged_file_);
        damaged_file_.clear();
    }
    write_file_atomically(path_, profile_file_bytes(all));
    if (!kept_as.isEmpty())
        emit status_message("The unreadable profile file was kept as " + QDir::toNativeSeparators(kept_as));
}
