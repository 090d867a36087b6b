/*
 * Builds the sections for a profile list, a search and a sort, redoing only what changed since the
 * last call. sections compares each kept Fields copy with its profile, refreshes the changed ones,
 * marks matches again, sorts again when needed, then picks the matched members into sections_.
 * Fields hold raw pointers into profiles that profiles_ keeps alive. Search texts are made lazily
 * and shared by matches and prepare_search; prepared_ only moves forward until a new list resets
 * it.
 */
#include "server_list/section_cache.h"

#include <algorithm>

SectionCache::Fields SectionCache::fields_of(const Connection& profile)
{
    return {&profile,         profile.name,  profile.host,      profile.group,   profile.protocol,
            profile.username, profile.notes, profile.last_used, profile.favorite, QString()};
}

bool SectionCache::same(const Fields& fields, const Connection& profile)
{
    return fields.record == &profile && fields.name == profile.name && fields.host == profile.host
           && fields.group == profile.group && fields.protocol == profile.protocol
           && fields.username == profile.username && fields.notes == profile.notes
           && fields.last_used == profile.last_used && fields.favorite == profile.favorite;
}

bool SectionCache::sorts_alike(const Fields& fields, const Connection& profile)
{
    return fields.name == profile.name && fields.group == profile.group
           && fields.protocol == profile.protocol && fields.last_used == profile.last_used
           && fields.favorite == profile.favorite;
}

// An empty needle matches without building any text. A null search_text means not made yet, so it
// is built once and reused until fields_of replaces the Fields.
bool SectionCache::matches(Fields& fields, const QString& needle)
{
    if (needle.isEmpty())
        return true;
    if (fields.search_text.isNull())
        fields.search_text = search_text(*fields.record);
    return fields.search_text.contains(needle);
}

void SectionCache::match(const QString& needle, bool profiles_changed)
{
    // A longer needle can only lose matches: after "ab", typing "abc" tests only what "ab" matched
    // and leaves the rest false. Changed profiles make the old marks stale, so then all are
    // tested.
    const bool narrowing = !profiles_changed && !needle_.isEmpty() && needle.contains(needle_);
    matched_.resize(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (!narrowing || matched_[i])
            matched_[i] = matches(fields_[i], needle);
    }
}

bool SectionCache::prepare_search(size_t count)
{
    // Resumes where the last call stopped; with 10 profiles, prepared_ at 8 and count 5, end is
    // 10, two texts are made and false comes back.
    const size_t end = std::min(fields_.size(), prepared_ + count);
    for (; prepared_ < end; ++prepared_) {
        Fields& fields = fields_[prepared_];
        if (fields.search_text.isNull())
            fields.search_text = search_text(*fields.record);
    }
    return prepared_ < fields_.size();
}

void SectionCache::sort_all(const ConnectionList& connections, const Order& order, bool sections_kept)
{
    if (!sections_kept)
        places_ = section_places(connections);
    sorted_.clear();
    for (const SectionPlaces& section : places_) {
        Sorted sorted{section.group, section.protocol, order(connections, section.members, lower_names_), 0};
        if (!sorted_.empty()) {
            const Sorted& before = sorted_.back();
            // Only neighbouring sections are compared: groups differing just in case with the same
            // protocol share a tie, so Prod, prod, Dev give ties 0, 0, 1.
            const bool alike = before.group.toLower() == section.group.toLower()
                               && before.protocol == section.protocol;
            sorted.tie = before.tie + (alike ? 0 : 1);
        }
        sorted_.push_back(std::move(sorted));
    }
}

void SectionCache::pick_matched()
{
    struct Picked {
        int tie;
        int first;  // the store's place of the first matched profile of the section
        SectionPlaces section;
    };
    std::vector<Picked> picked;
    for (const Sorted& sorted : sorted_) {
        // first starts past every place, so min brings it down to the smallest matched place.
        Picked section{sorted.tie, int(matched_.size()), {sorted.group, sorted.protocol, {}}};
        for (int member : sorted.members) {
            if (!matched_[size_t(member)])
                continue;
            section.section.members.push_back(member);
            section.first = std::min(section.first, member);
        }
        if (!section.section.members.empty())
            picked.push_back(std::move(section));
    }
    // Stable sort keeps sorted_'s order across different ties; within one tie the section whose
    // first matched profile is earliest in the store comes first.
    std::stable_sort(picked.begin(), picked.end(), [](const Picked& a, const Picked& b) {
        return a.tie != b.tie ? a.tie < b.tie : a.first < b.first;
    });
    sections_.clear();
    sections_.reserve(picked.size());
    for (Picked& section : picked)
        sections_.push_back(std::move(section.section));
}

const std::vector<SectionPlaces>& SectionCache::sections(const ConnectionList& connections,
                                                         const QString& needle,
                                                         const QString& sort_choice,
                                                         const Order& order)
{
    // A first call or a list of another length cannot be compared place by place, so everything is
    // rebuilt.
    const bool comparable = valid_ && fields_.size() == size_t(connections.size());
    std::vector<size_t> changed;
    bool order_kept = comparable;
    for (size_t i = 0; comparable && i < fields_.size(); ++i) {
        const Connection& profile = *connections[int(i)];
        if (!same(fields_[i], profile)) {
            changed.push_back(i);
            // A single changed profile whose sort fields moved forces a full sort.
            order_kept = order_kept && sorts_alike(fields_[i], profile);
        }
    }
    const bool profiles_changed = !comparable || !changed.empty();
    // Nothing changed, so the cached sections are returned, except for Latency, whose order
    // depends on health results and is always redone.
    if (!profiles_changed && needle == needle_ && sort_choice == sort_choice_ && sort_choice != "Latency")
        return sections_;
    profiles_ = connections;
    if (!comparable) {
        prepared_ = 0;
        fields_.clear();
        fields_.reserve(size_t(connections.size()));
        lower_names_.clear();
        lower_names_.reserve(size_t(connections.size()));
        for (const ConnectionPtr& profile : connections) {
            fields_.push_back(fields_of(*profile));
            lower_names_.push_back(profile->name.toLower());
        }
    } else {
        for (size_t i : changed) {
            fields_[i] = fields_of(*connections[int(i)]);
            lower_names_[i] = connections[int(i)]->name.toLower();
        }
    }
    if (!comparable || needle != needle_) {
        match(needle, profiles_changed);
    } else {
        // Same needle and same list, so only the changed profiles need testing again.
        for (size_t i : changed)
            matched_[i] = matches(fields_[i], needle);
    }
    if (!order_kept || sort_choice != sort_choice_ || sort_choice == "Latency")
        sort_all(connections, order, order_kept);
    pick_matched();
    needle_ = needle;
    sort_choice_ = sort_choice;
    valid_ = true;
    return sections_;
}
