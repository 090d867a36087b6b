#include "profiles/profile_file_source.h"

#include "common/atomic_file.h"
#include "common/failure.h"
#include "platform/platform.h"

#include <QDir>
#include <QThread>

#include <memory>
#include <mutex>

ProfileFileSource::ProfileFileSource(QString path, QString legacy, QObject* parent)
    : ProfileSource(parent), path_(std::move(path)), legacy_(std::move(legacy))
{
}

ProfileFileSource::~ProfileFileSource()
{
    if (reader_)
        reader_->wait();
}

LoadedProfiles ProfileFileSource::load()
{
    if (!in_background_) {
        LoadedProfiles loaded = load_profile_file(path_, legacy_);
        damaged_file_ = loaded.damaged_file;
        return loaded;
    }
    if (reader_)
        return {};
    // The thread only reads the file and builds plain records; they reach this thread once it
    // has finished, through its queued finished signal. The lock makes that hand-over one that
    // ThreadSanitizer sees: Qt's queue makes it under locks of its own, invisible to it.
    struct Read {
        std::mutex lock;
        LoadedProfiles loaded;
    };
    auto read = std::make_shared<Read>();
    reader_ = QThread::create([read, path = path_, legacy = legacy_] {
        // On a busy machine the window's first paint comes first.
        platform::yield_to_other_threads();
        LoadedProfiles loaded = load_profile_file(path, legacy);
        const std::lock_guard<std::mutex> held(read->lock);
        read->loaded = std::move(loaded);
    });
    reader_->setParent(this);
    connect(reader_, &QThread::finished, this, [this, read] {
        LoadedProfiles loaded;
        {
            const std::lock_guard<std::mutex> held(read->lock);
            loaded = std::move(read->loaded);
        }
        take_loaded(loaded);
    });
    reader_->start();
    emit state_changed();
    return {};
}

void ProfileFileSource::take_loaded(const LoadedProfiles& loaded)
{
    reader_->deleteLater();
    reader_ = nullptr;
    damaged_file_ = loaded.damaged_file;
    emit state_changed();
    emit list_arrived(loaded.connections);
    if (loaded.renewed_ids > 0)
        emit ids_renewed(loaded.renewed_ids);
}

QString ProfileFileSource::read_only_reason() const
{
    return loading() ? QString("Loading the server list…") : QString();
}

void ProfileFileSource::save(const ConnectionList& all, const ProfileChange&)
{
    // Writing before the read has ended would put an empty list in place of the user's servers.
    if (loading())
        throw Failure(read_only_reason());
    QString kept_as;
    if (!damaged_file_.isEmpty()) {
        kept_as = set_aside_damaged_file(damaged_file_);
        damaged_file_.clear();
    }
    write_file_atomically(path_, profile_file_bytes(all));
    if (!kept_as.isEmpty())
        emit status_message("The unreadable profile file was kept as " + QDir::toNativeSeparators(kept_as));
}
