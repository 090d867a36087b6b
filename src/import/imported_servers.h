#pragma once

#include "profiles/profile_file.h"
#include "profiles/profile_rules.h"

#include <QByteArray>
#include <QString>

#include <vector>

// What a Remote Desktop file asks to share with its server, or to connect through. A file can
// come from anyone (an attachment, a download): the profile made from it shares nothing and uses
// no gateway until the user agrees to what is asked here.
struct RdpFileRequests {
    QString file_name;   // as the user knows the file: "win-01.rdp"
    QString profile_id;  // the profile made from the file
    bool drives = false;
    bool printers = false;
    bool clipboard = false;
    QString gateway;  // empty when no gateway is asked for

    bool asks_anything() const { return drives || printers || clipboard || !gateway.isEmpty(); }
};

// The line the user reads before deciding, such as "win-01.rdp asks to share: your drives,
// printers; gateway gw.example.com".
QString rdp_requests_text(const RdpFileRequests& requests);

// Turns on, in the profiles made from the files, what the user agreed to: `granted` holds per
// file the part of its requests the user ticked. Profiles of other files are left as they are.
void grant_rdp_requests(std::vector<Connection>& profiles,
                        const std::vector<RdpFileRequests>& granted);

// The servers read from files of other programs, before anything is saved.
struct ImportedServers {
    std::vector<Connection> profiles;
    // Per Remote Desktop file that asks for anything, what it asks; its profile does none of it.
    std::vector<RdpFileRequests> rdp_requests;
    // Lines that could not be read and were left out.
    int unreadable_lines = 0;
    // Remote Desktop files that name no server.
    int files_without_server = 0;

    void add(ImportedServers&& other);
};

// Every imported profile goes into this group, so the user finds and sorts them in one place.
extern const QString IMPORT_GROUP;

// The failure of a reading stopped by its cancel flag.
inline const QString IMPORT_CANCELLED = QStringLiteral("The import was cancelled.");

// The whole content of a file that is to be imported; throws Failure when it cannot be read, is
// not a regular file (a FIFO would hold the import for ever) or is too large to be a list of
// servers.
QByteArray read_import_file(const QString& path);


// The counts the user sees before deciding, one per line.
QString import_counts_text(const ImportPlan& plan, const ImportedServers& servers);
