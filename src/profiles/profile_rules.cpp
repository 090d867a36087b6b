#include "profiles/profile_rules.h"

#include "profiles/host_name.h"
#include "profiles/jump_hosts.h"

#include <QHash>

namespace {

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
