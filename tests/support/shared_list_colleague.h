#pragma once

#include "profiles/profile_store.h"
#include "profiles/shared_list_source.h"

#include <QTemporaryDir>

#include <memory>

// One user of the shared list in a test: a store on the shared list of a database, with a data
// folder of its own for the offline copy and the personal fields, so that two of them in one
// test process are two colleagues on two machines.
class SharedListColleague {
public:
    SharedListColleague(const QString& url, const QString& password);

    ProfileStore& store() { return *store_; }
    SharedListSource& source() const { return static_cast<SharedListSource&>(store_->source()); }
    bool live() const { return source().state() == SharedListSource::State::Live; }
    bool offline() const { return source().state() == SharedListSource::State::Offline; }
    QString folder() const { return dir_.path(); }
    // The profile of that name in the list, or null.
    ConnectionPtr named(const QString& name) const;
    // The names in list order.
    QStringList names() const;
    // Starts over on the same data folder, as the program does at its next start.
    void restart();

private:
    QTemporaryDir dir_;
    QString url_;
    QString password_;
    std::unique_ptr<ProfileStore> store_;
};
