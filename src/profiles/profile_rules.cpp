/*
 * Screens profiles that come from outside. A host may hold only letters, digits and a few
 * separators, and a value no control characters. An import drops any profile that matches one
 * already listed or one earlier in the import.
 */
#include "profiles/profile_rules.h"

#include <QSet>

namespace {

QString profile_key(const Connection& c)
{
    // Newlines separate the parts, and only the host is lower-cased, so "Srv" and "srv" match.
    return c.protocol + '\n' + c.host.toLower() + '\n' + QString::number(c.port) + '\n' + c.username;
}

}  // namespace

bool is_importable_host(const QString& host)
{
    if (host.isEmpty() || host.size() > 255 || host.startsWith('-'))
        return false;
    for (const QChar ch : host) {
        if (!ch.isLetterOrNumber() && !QStringLiteral(".-_:%").contains(ch))
            return false;
    }
    return true;
}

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
    QSet<QString> present;
    for (const ConnectionPtr& c : existing)
        present.insert(profile_key(*c));
    ImportPlan plan;
    for (const Connection& c : imported) {
        const QString key = profile_key(c);
        if (present.contains(key)) {
            ++plan.already_present;
            continue;
        }
        // Adding the key here also counts a later repeat within the import as already present.
        present.insert(key);
        plan.to_add.push_back(c);
    }
    return plan;
}
