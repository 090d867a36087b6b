#include "import/imported_servers.h"

#include "common/failure.h"
#include "profiles/host_name.h"
#include "profiles/jump_hosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <iterator>

namespace {

// Server lists are small; a larger file was picked by mistake and is not read into memory.
constexpr qint64 MAX_IMPORT_FILE_BYTES = 4 * 1024 * 1024;

// A jump host as the address it reaches, so that the same route keys the same whichever
// profile ids name its hops.
QString hop_key(const QString& entry, const QHash<QString, const Connection*>& by_id)
{
    if (const Connection* hop = is_profile_reference(entry) ? by_id.value(entry) : nullptr)
        return jump_host_address_text(JumpHostAddress{hop->username, hop->host.toLower(), hop->port});
    if (std::optional<JumpHostAddress> address = parse_jump_host_address(entry)) {
        address->host = address->host.toLower();
        return jump_host_address_text(*address);
    }
    return entry;
}

QString profile_key(const Connection& c, const QHash<QString, const Connection*>& by_id)
{
    QString key = c.protocol + '\n' + c.host.toLower() + '\n' + QString::number(c.port) + '\n' + c.username;
    for (const QString& entry : c.jump_hosts)
        key += '\n' + hop_key(entry, by_id);
    return key;
}

}  // namespace

const QString IMPORT_GROUP = "Imported";

void ImportedServers::add(ImportedServers&& other)
{
    profiles.insert(profiles.end(), std::make_move_iterator(other.profiles.begin()),
                    std::make_move_iterator(other.profiles.end()));
    unreadable_lines += other.unreadable_lines;
    files_without_server += other.files_without_server;
    for (auto it = other.not_imported.cbegin(); it != other.not_imported.cend(); ++it)
        not_imported[it.key()] += it.value();
}

QByteArray read_import_file(const QString& path)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (QFileInfo(path).isDir())
        throw Failure(QString("Could not read %1: it is a folder.").arg(shown));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QString("Could not read %1: %2").arg(shown, file.errorString()));
    if (file.size() > MAX_IMPORT_FILE_BYTES)
        throw Failure(QString("%1 is too large to be a list of servers.").arg(shown));
    QByteArray bytes = file.read(MAX_IMPORT_FILE_BYTES + 1);
    if (bytes.size() > MAX_IMPORT_FILE_BYTES)
        throw Failure(QString("%1 is too large to be a list of servers.").arg(shown));
    return bytes;
}

bool is_importable_host(const QString& host) { return is_plain_host_name(host); }

bool is_plain_text(const QString& value)
{
    for (const QChar ch : value) {
        if (ch.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

ImportPlan plan_import(const ConnectionList& existing, const std::vector<Connection>& imported)
{
    QHash<QString, const Connection*> by_id;
    for (const ConnectionPtr& c : existing)
        by_id.insert(c->id, c.get());
    for (const Connection& c : imported)
        by_id.insert(c.id, &c);
    // Profile key to the id of the profile that has it.
    QHash<QString, QString> present;
    for (const ConnectionPtr& c : existing)
        present.insert(profile_key(*c, by_id), c->id);
    QHash<QString, QString> kept_instead;
    ImportPlan plan;
    for (const Connection& c : imported) {
        const QString key = profile_key(c, by_id);
        if (present.contains(key)) {
            ++plan.already_present;
            kept_instead.insert(c.id, present.value(key));
            continue;
        }
        present.insert(key, c.id);
        plan.to_add.push_back(c);
    }
    for (Connection& c : plan.to_add) {
        for (QString& entry : c.jump_hosts)
            entry = kept_instead.value(entry, entry);
    }
    return plan;
}

QString import_counts_text(const ImportPlan& plan, const ImportedServers& servers)
{
    QString text = QString("Skipped as already present: %1\nUnreadable lines skipped: %2")
                       .arg(plan.already_present)
                       .arg(servers.unreadable_lines);
    if (servers.files_without_server > 0)
        text += QString("\nFiles without a server address: %1").arg(servers.files_without_server);
    for (auto it = servers.not_imported.cbegin(); it != servers.not_imported.cend(); ++it)
        text += QString("\nNot imported: %1 on %2 %3")
                    .arg(it.key())
                    .arg(it.value())
                    .arg(it.value() == 1 ? "server" : "servers");
    return text;
}
