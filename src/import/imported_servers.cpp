/*
 * Shared helpers of an import: the group for imported servers, the text and granting of what
 * Remote Desktop files ask for, merging results file by file, reading one file within a size
 * bound, and the summary counts.
 */
#include "import/imported_servers.h"

#include "common/failure.h"
#include "platform/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iterator>

namespace {

// Server lists are small; a larger file was picked by mistake and is not read into memory.
constexpr qint64 MAX_IMPORT_FILE_BYTES = 4 * 1024 * 1024;

}  // namespace

const QString IMPORT_GROUP = "Imported";

// For example, drives and clipboard with gateway g give "f.rdp asks to share: your drives,
// clipboard; gateway g", while a gateway alone gives "f.rdp asks to use the gateway g".
QString rdp_requests_text(const RdpFileRequests& requests)
{
    QStringList shared;
    if (requests.drives)
        shared << "drives";
    if (requests.printers)
        shared << "printers";
    if (requests.clipboard)
        shared << "clipboard";
    QStringList asked;
    if (!shared.isEmpty())
        asked << "share: your " + shared.join(", ");
    if (!requests.gateway.isEmpty())
        asked << (shared.isEmpty() ? "use the gateway " : "gateway ") + requests.gateway;
    return requests.file_name + " asks to " + asked.join("; ");
}

// A granted request overwrites all four fields of its profile with the file's values; profiles
// without a grant keep the values they hold.
void grant_rdp_requests(std::vector<Connection>& profiles,
                        const std::vector<RdpFileRequests>& granted)
{
    for (const RdpFileRequests& grant : granted) {
        for (Connection& c : profiles) {
            if (c.id != grant.profile_id)
                continue;
            c.drives = grant.drives;
            c.printers = grant.printers;
            c.clipboard = grant.clipboard;
            c.gateway = grant.gateway;
        }
    }
}

void ImportedServers::add(ImportedServers&& other)
{
    // Elements are moved out of other; the two counters are added together.
    profiles.insert(profiles.end(), std::make_move_iterator(other.profiles.begin()),
                    std::make_move_iterator(other.profiles.end()));
    rdp_requests.insert(rdp_requests.end(), std::make_move_iterator(other.rdp_requests.begin()),
                        std::make_move_iterator(other.rdp_requests.end()));
    unreadable_lines += other.unreadable_lines;
    files_without_server += other.files_without_server;
}

QByteArray read_import_file(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (QFileInfo(path).isDir())
        throw Failure(QString("Could not read %1: it is a folder.").arg(shown));
    QFile file(path);
    const platform::Outcome<> opened = platform::open_regular_file(file);
    if (!opened.ok())
        throw Failure(QString("Could not read %1: %2").arg(shown, opened.error()));
    // A file reported as too large is rejected before any of it is read.
    if (file.size() > MAX_IMPORT_FILE_BYTES)
        throw Failure(QString("%1 is too large to be a list of servers.").arg(shown));
    // Reading one byte past the limit still catches a file that grew after the size check, or
    // whose reported size was too small.
    QByteArray bytes = file.read(MAX_IMPORT_FILE_BYTES + 1);
    if (bytes.size() > MAX_IMPORT_FILE_BYTES)
        throw Failure(QString("%1 is too large to be a list of servers.").arg(shown));
    return bytes;
}

QString import_counts_text(const ImportPlan& plan, const ImportedServers& servers)
{
    QString text = QString("Skipped as already present: %1\nUnreadable lines skipped: %2")
                       .arg(plan.already_present)
                       .arg(servers.unreadable_lines);
    // This line appears only when some file had no server address.
    if (servers.files_without_server > 0)
        text += QString("\nFiles without a server address: %1").arg(servers.files_without_server);
    return text;
}
