#pragma once

#include "profiles/profile_source.h"

// The profile file in the data folder, written whole and atomically after every change; the
// default source, for a user of their own.
class ProfileFileSource : public ProfileSource {
    Q_OBJECT
public:
    // The file at path, which falls back to the legacy file when nothing exists at path.
    ProfileFileSource(QString path, QString legacy, QObject* parent = nullptr);

    // Remembers a damaged file, to move it aside before the first save.
    LoadedProfiles load() override;
    // Writes the whole list, whatever the change; throws Failure.
    void save(const ConnectionList& all, const ProfileChange& change) override;

private:
    const QString path_;
    const QString legacy_;
    // A profile file that existed but could not be read; moved aside before the first save.
    QString damaged_file_;
};
