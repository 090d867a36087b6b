/*
 * Keeps each user's favorite and last-used values by profile id, in memory and in a JSON file. The
 * constructor loads them, apply copies them onto profiles, and keep records changed values and
 * rewrites the whole file. Only profiles with a non-default value keep an entry.
 */
#include "profiles/personal_fields.h"

#include "common/atomic_file.h"
#include "common/json_text.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

PersonalFields::PersonalFields(QString path) : path_(std::move(path))
{
    QFile file(path_);
    // A missing or unreadable file leaves no saved values.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonObject one = it.value().toObject();
        values_.insert(it.key(), {one.value("favorite").toBool(), one.value("last_used").toString()});
    }
}

void PersonalFields::apply(const ConnectionList& profiles) const
{
    // With nothing saved, every profile keeps its own values, so the walk is skipped.
    if (values_.isEmpty())
        return;
    for (const ConnectionPtr& profile : profiles)
        apply(*profile);
}

void PersonalFields::apply(Connection& profile) const
{
    const auto it = values_.constFind(profile.id);
    if (it == values_.cend())
        return;
    profile.favorite = it->favorite;
    profile.last_used = it->last_used;
}

void PersonalFields::keep(const ConnectionList& profiles)
{
    bool changed = false;
    for (const ConnectionPtr& profile : profiles)
        changed = remember(*profile) || changed;
    if (changed)
        write();
}

bool PersonalFields::remember(const Connection& profile)
{
    const Values now{profile.favorite, profile.last_used};
    const auto it = values_.constFind(profile.id);
    const Values before = it == values_.cend() ? Values() : *it;
    if (before.favorite == now.favorite && before.last_used == now.last_used)
        return false;
    // Default values drop the entry. An absent id compares as defaults, so clearing both fields
    // counts as a change only when an entry existed.
    if (!now.favorite && now.last_used.isEmpty())
        values_.remove(profile.id);
    else
        values_.insert(profile.id, now);
    return true;
}

void PersonalFields::write() const
{
    QStringList ids = values_.keys();
    // Sorting the ids makes the same values always give the same file bytes.
    std::sort(ids.begin(), ids.end());
    JsonObject all;
    for (const QString& id : ids) {
        const Values& v = values_[id];
        all.emplace_back(id, JsonObject{{"favorite", v.favorite}, {"last_used", v.last_used}});
    }
    write_file_atomically(path_, json_text::indented(JsonValue(std::move(all))));
}
