#pragma once

#include "profiles/profile_source.h"

#include <QString>

#include <memory>

// Where the server list comes from, as kept in the settings file: the profile file, or a shared
// database given by its address. The address is kept without its password; the password is a
// saved secret of its own, under the database's name.
struct SourceChoice {
    bool database = false;
    QString url;

    // The choice the settings hold; the file when they hold none.
    static SourceChoice saved();
    // Keeps the choice in the settings, and the password of a database in the saved secrets
    // (an empty password removes a saved one). Throws Failure.
    void keep(const QString& password) const;
    // The saved password of the database, or an empty text.
    QString saved_password() const;
    // The source this choice names, with the password given.
    std::unique_ptr<ProfileSource> make_source(const QString& password) const;
    // What the status bar says once the source is in place.
    QString description() const;
};
