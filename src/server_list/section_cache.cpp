#include "server_list/section_cache.h"

SectionCache::Fields SectionCache::fields_of(const Connection& profile)
{
    return {&profile,         profile.name,  profile.host,      profile.group,   profile.protocol,
            profile.username, profile.notes, profile.last_used, profile.favorite, search_text(profile)};
}

bool SectionCache::same(const Fields& fields, const Connection& profile)
{
    return fields.record == &profile && fields.name == profile.name && fields.host == profile.host
           && fields.group == profile.group && fields.protocol == profile.protocol
           && fields.username == profile.username && fields.notes == profile.notes
           && fields.last_used == profile.last_used && fields.favorite == profile.favorite;
}

bool SectionCache::same_profiles(const ConnectionList& connections) const
{
    if (!valid_ || fields_.size() != size_t(connections.size()))
        return false;
    for (int i = 0; i < connections.size(); ++i) {
        if (!same(fields_[size_t(i)], *connections[i]))
            return false;
    }
    return true;
}

void SectionCache::match(const QString& needle, bool profiles_changed)
{
    const bool narrowing = !profiles_changed && !needle_.isEmpty() && needle.contains(needle_);
    matched_.resize(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (!narrowing || matched_[i])
            matched_[i] = needle.isEmpty() || fields_[i].search_text.contains(needle);
    }
}

const std::vector<Section>& SectionCache::sections(const ConnectionList& connections,
                                                   const QString& needle,
                                                   const QString& sort_choice, const Order& order)
{
    const bool profiles_changed = !same_profiles(connections);
    if (!profiles_changed && needle == needle_ && sort_choice == sort_choice_ && sort_choice != "Latency")
        return sections_;
    if (profiles_changed) {
        fields_.clear();
        fields_.reserve(size_t(connections.size()));
        for (const ConnectionPtr& profile : connections)
            fields_.push_back(fields_of(*profile));
    }
    if (profiles_changed || needle != needle_)
        match(needle, profiles_changed);
    ConnectionList found;
    for (int i = 0; i < connections.size(); ++i) {
        if (matched_[size_t(i)])
            found.append(connections[i]);
    }
    sections_ = list_sections(found, QString());
    for (Section& section : sections_)
        section.profiles = order(section.profiles);
    needle_ = needle;
    sort_choice_ = sort_choice;
    valid_ = true;
    return sections_;
}
