/*
 * Gives each test colleague its own temporary data folder, holding a ProfileStore fed by a
 * SharedListSource for the given database. restart() rebuilds both from the same files, so the new
 * store starts from whatever the previous one saved there.
 */
#include "support/shared_list_colleague.h"

SharedListColleague::SharedListColleague(const QString& url, const QString& password) : url_(url), password_(password)
{
    restart();
}

void SharedListColleague::restart()
{
    // The old store is freed before the new one opens the same files.
    store_.reset();
    store_ = std::make_unique<ProfileStore>(dir_.filePath("connections.json"), dir_.filePath("legacy.json"));
    store_->set_source(std::make_unique<SharedListSource>(
        url_, password_, SharedListSource::Files{dir_.filePath("copy.json"), dir_.filePath("personal.json")}));
}

ConnectionPtr SharedListColleague::named(const QString& name) const
{
    // Returns the first profile with that name.
    for (const ConnectionPtr& profile : store_->connections()) {
        if (profile->name == name)
            return profile;
    }
    return nullptr;
}

QStringList SharedListColleague::names() const
{
    QStringList found;
    for (const ConnectionPtr& profile : store_->connections())
        found.append(profile->name);
    return found;
}
