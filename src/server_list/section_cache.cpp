#include "server_list/section_cache.h"

SectionCache::Fields SectionCache::fields_of(const Connection& profile)
{
    return {&profile,         profile.name,  profile.host,      profile.group,   profile.protocol,
            profile.username, profile.notes, profile.last_used, profile.favorite};
}

bool SectionCache::same(const Fields& fields, const Connection& profile)
{
    return fields.record == &profile && fields.name == profile.name && fields.host == profile.host
           && fields.group == profile.group && fields.protocol == profile.protocol
           && fields.username == profile.username && fields.notes == profile.notes
           && fields.last_used == profile.last_used && fields.favorite == profile.favorite;
}

bool SectionCache::still_valid(const ConnectionList& connections, const QString& needle,
                               const QString& sort_choice) const
{
    if (!valid_ || sort_choice == "Latency" || needle != needle_ || sort_choice != sort_choice_
        || fields_.size() != size_t(connections.size()))
        return false;
    for (int i = 0; i < connections.size(); ++i) {
        if (!same(fields_[size_t(i)], *connections[i]))
            return false;
    }
    return true;
}

const std::vector<Section>& SectionCache::sections(const ConnectionList& connections,
                                                   const QString& needle,
                                                   const QString& sort_choice, const Order& order)
{
    if (still_valid(connections, needle, sort_choice))
        return sections_;
    sections_ = list_sections(connections, needle);
    for (Section& section : sections_)
        section.profiles = order(section.profiles);
    needle_ = needle;
    sort_choice_ = sort_choice;
    fields_.clear();
    fields_.reserve(size_t(connections.size()));
    for (const ConnectionPtr& profile : connections)
        fields_.push_back(fields_of(*profile));
    valid_ = true;
    return sections_;
}
