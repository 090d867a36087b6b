#pragma once

#include "profiles/profile_file.h"

#include <QHash>
#include <QString>

// The fields of shared profiles that each user keeps for themselves (pinned to the top, last
// used), by profile id, in a file of the data folder: a colleague's list never shows them.
class PersonalFields {
public:
    explicit PersonalFields(QString path);

    // Puts the saved values on these profiles; profiles without any keep their defaults.
    void apply(const ConnectionList& profiles) const;
    void apply(Connection& profile) const;
    // Remembers the profiles' values and writes the file once when any changed; throws Failure.
    void keep(const ConnectionList& profiles);

private:
    struct Values {
        bool favorite = false;
        QString last_used;
    };

    // True when the profile's values differ from those remembered.
    bool remember(const Connection& profile);
    void write() const;

    const QString path_;
    QHash<QString, Values> values_;
};
