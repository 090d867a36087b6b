#pragma once

#include "profiles/profile_source.h"

class QThread;

// The profile file in the data folder, written whole and atomically after every change; the
// default source, for a user of their own.
class ProfileFileSource : public ProfileSource {
    Q_OBJECT
public:
    // The file at path, which falls back to the legacy file when nothing exists at path.
    ProfileFileSource(QString path, QString legacy, QObject* parent = nullptr);
    // Waits for a read still under way: it fills records this source hands out.
    ~ProfileFileSource() override;

    // From now on load() returns an empty list at once and reads the file on a thread of its
    // own; the list comes as list_arrived, and until then the list is read-only.
    void read_in_background() { in_background_ = true; }

    // Remembers a damaged file, to move it aside before the first save.
    LoadedProfiles load() override;
    // Writes the whole list, whatever the change; throws Failure, also while the file is being
    // read: the list in memory is not the user's yet.
    void save(const ConnectionList& all, const ProfileChange& change) override;
    QString read_only_reason() const override;
    bool loading() const override { return reader_ != nullptr; }

private:
    void take_loaded(const LoadedProfiles& loaded);

    const QString path_;
    const QString legacy_;
    // A profile file that existed but could not be read; moved aside before the first save.
    QString damaged_file_;
    bool in_background_ = false;
    // The read under way; null when none is.
    QThread* reader_ = nullptr;
};
