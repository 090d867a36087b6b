#pragma once

#include "profiles/profile_file.h"
#include "profiles/profile_rules.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The servers read from files of other programs, before anything is saved.
struct ImportedServers {
    std::vector<Connection> profiles;
    // Lines that could not be read and were left out.
    int unreadable_lines = 0;
    // Remote Desktop files that name no server.
    int files_without_server = 0;

    void add(ImportedServers&& other);
};

// Every imported profile goes into this group, so the user finds and sorts them in one place.
extern const QString IMPORT_GROUP;

// The whole content of a file that is to be imported; throws Failure when it cannot be read or
// is too large to be a list of servers.
QByteArray read_import_file(const QString& path);


// The counts the user sees before deciding, one per line.
QString import_counts_text(const ImportPlan& plan, const ImportedServers& servers);
