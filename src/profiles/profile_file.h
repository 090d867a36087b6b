#pragma once

#include "profiles/connection.h"

#include <QByteArray>
#include <QList>
#include <QString>

using ConnectionList = QList<ConnectionPtr>;

struct LoadedProfiles {
    ConnectionList connections;
    // The file that existed but could not be read as a profile list; empty when none did.
    QString damaged_file;
    // How many profiles of the file had an empty id or one an earlier profile already had.
    int renewed_ids = 0;
};

// The list as a JSON array of every profile's map form, in list order.
JsonValue profiles_json(const ConnectionList& connections);

// The exact bytes of the profile file for a list.
QByteArray profile_file_bytes(const ConnectionList& connections);

// Reads `path`, or `legacy` when nothing exists at `path`, and renews repeated ids. Never fails:
// any problem gives the empty list, and names the damaged file when it was the current one.
LoadedProfiles load_profile_file(const QString& path, const QString& legacy);

// Parses the profile-file format from bytes; throws Failure when they are not a profile list.
ConnectionList parse_profiles(const QByteArray& bytes);
// The same for bytes known to be UTF-8, with QJsonDocument alone, whose rules the faster
// reader keeps.
ConnectionList parse_profiles_with_qt(const QByteArray& bytes);

// Gives a fresh id to every profile whose id is empty or repeats an earlier profile's; the first
// keeps its own. Returns how many were renewed.
int renew_repeated_ids(const ConnectionList& connections);
// What the status bar says after ids were renewed.
QString renewed_ids_text(int renewed);

// Moves a damaged profile file aside, next to itself, so that the first save does not destroy
// it. Gives the new name; throws Failure when the move fails.
QString set_aside_damaged_file(const QString& path);
