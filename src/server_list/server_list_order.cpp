/*
 * Builds the server list's search matching, its (group, protocol) sections and its sort orders
 * from a list of profiles, with no state of its own. Text is ordered by `compare_code_points`,
 * which ranks UTF-16 units as Unicode code points. `list_sections` filters the profiles by a
 * needle, then groups the survivors through `section_places`, which orders sections by lower-cased
 * group, protocol rank and protocol text. `sort_order` builds one `SortKey` per place for the
 * chosen sort box entry and stable-sorts the keys; `sort_profiles` applies it to a whole list.
 */
#include "server_list/server_list_order.h"

#include <algorithm>
#include <tuple>

namespace {

// UTF-16 puts U+E000..U+FFFF after the surrogates of higher code points; shifting both ranges
// restores code point order.
int code_point_rank(char16_t unit)
{
    // Units from 0xE000 to 0xFFFF drop to 0xD800..0xF7FF, and surrogates 0xD800..0xDFFF rise to
    // 0xF800..0xFFFF. For example, 0xFFFF ranks 0xF7FF, below a lead surrogate 0xD83D at 0xF83D,
    // so U+FFFF sorts before any code point above it.
    if (unit >= 0xE000)
        return unit - 0x800;
    if (unit >= 0xD800)
        return unit + 0x2000;
    return unit;
}

bool text_less(const QString& a, const QString& b) { return compare_code_points(a, b) < 0; }

// The sort keys of one profile, computed once per sort rather than at every comparison.
struct SortKey {
    // `first` and `second` are compared as numbers before `text`. `position` is the key's index in
    // the places being sorted, so the sorted keys can be mapped back to places.
    int first = 0;
    int second = 0;
    QString text;
    int position = 0;
};

SortKey favorites_key(const Connection& profile, QString lower_name)
{
    // Favorites get 0 and all others 1, so favorites come first and each group is then ordered by
    // lower-cased name.
    return {profile.favorite ? 0 : 1, 0, std::move(lower_name), 0};
}

SortKey name_key(QString lower_name) { return {0, 0, std::move(lower_name), 0}; }

// A latency of 0 (a reply without a time) sorts after every measured one, with the failures.
constexpr int NO_LATENCY = 999999;

SortKey latency_key(const Connection& profile, const QHash<QString, Health>& health, QString lower_name)
{
    const auto found = health.constFind(profile.id);
    // A profile with no health entry, or an entry without a latency, gets `first` 1 and follows
    // every profile that has one. Latencies of 30, 0 and none give keys (0, 30), (0, 999999) and
    // (1, 999999), in that order.
    const bool has_latency = found != health.constEnd() && found->latency.has_value();
    int latency = NO_LATENCY;
    if (has_latency && *found->latency != 0)
        latency = *found->latency;
    return {has_latency ? 0 : 1, latency, std::move(lower_name), 0};
}

enum class SortChoice { favorites, name, latency, recently_used, none };

SortChoice sort_choice_of(const QString& text)
{
    // The texts must equal the sort box entries exactly; any other text gives `none`, whose keys
    // are all equal, so the stable sort keeps the input order.
    if (text == "Favorites + name")
        return SortChoice::favorites;
    if (text == "Name")
        return SortChoice::name;
    if (text == "Latency")
        return SortChoice::latency;
    if (text == "Recently used")
        return SortChoice::recently_used;
    return SortChoice::none;
}

}  // namespace

// Only the first differing unit decides the result, and its sign comes from the rank difference,
// so the result is not limited to -1, 0 and 1.
int compare_code_points(const QString& a, const QString& b)
{
    const int common = std::min(a.size(), b.size());
    const QChar* left = a.constData();
    const QChar* right = b.constData();
    for (int i = 0; i < common; ++i) {
        const char16_t x = left[i].unicode();
        const char16_t y = right[i].unicode();
        if (x != y)
            return code_point_rank(x) - code_point_rank(y);
    }
    // When one text is a prefix of the other, the shorter sorts first; equal texts give 0.
    return a.size() - b.size();
}

QString search_needle(const QString& search_text) { return search_text.toLower().trimmed(); }

QString search_text(const Connection& profile)
{
    return (profile.name + ' ' + profile.host + ' ' + profile.group + ' ' + profile.protocol + ' '
            + profile.username + ' ' + profile.notes)
        .toLower();
}

bool matches_search(const Connection& profile, const QString& needle)
{
    // An empty needle, including one that was all blanks before `search_needle` trimmed it,
    // matches every profile.
    return needle.isEmpty() || search_text(profile).contains(needle);
}

int protocol_rank(const QString& protocol)
{
    if (protocol == "RDP")
        return 0;
    if (protocol == "SSH")
        return 1;
    return 99;
}

QString section_key(const QString& group, const QString& protocol)
{
    // The NUL keeps pairs apart that plain joining would merge, such as ("ab", "c") and ("a",
    // "bc").
    return group + QChar(0) + protocol;
}

QString heading_text(const QString& group, const QString& protocol, int count, bool closed)
{
    return QString("%1  %2 · %3   (%4)")
        .arg(closed ? "▸" : "▾", group.toUpper(), protocol)
        .arg(count);
}

QString summary_text(int online, int total)
{
    return QString("● %1 %2 online   •   %3 %4")
        .arg(online)
        .arg(online == 1 ? "port" : "ports")
        .arg(total)
        .arg(total == 1 ? "server" : "servers");
}

std::vector<SectionPlaces> section_places(const ConnectionList& connections)
{
    std::vector<SectionPlaces> sections;
    QHash<QString, size_t> by_key;
    // Sections are keyed by exact group and protocol, so "Lab" and "lab" are separate sections.
    // Each section's members are indexes into `connections`, in list order.
    for (int i = 0; i < connections.size(); ++i) {
        const Connection& profile = *connections[i];
        const QString key = section_key(profile.group, profile.protocol);
        auto found = by_key.constFind(key);
        if (found == by_key.constEnd()) {
            found = by_key.insert(key, sections.size());
            sections.push_back({profile.group, profile.protocol, {}});
        }
        sections[*found].members.push_back(i);
    }
    std::vector<QString> lower_groups;
    lower_groups.reserve(sections.size());
    for (const SectionPlaces& section : sections)
        lower_groups.push_back(section.group.toLower());
    std::vector<size_t> order(sections.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort is stable, so sections that tie on every rule, such as "Lab" and "lab" with the
    // same protocol, stay in the order they first appeared. Groups are compared once lower-cased,
    // then by protocol rank (RDP, SSH, any other), then by protocol text.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (const int c = compare_code_points(lower_groups[a], lower_groups[b]))
            return c < 0;
        const int rank_a = protocol_rank(sections[a].protocol);
        const int rank_b = protocol_rank(sections[b].protocol);
        if (rank_a != rank_b)
            return rank_a < rank_b;
        return text_less(sections[a].protocol, sections[b].protocol);
    });
    std::vector<SectionPlaces> ordered;
    ordered.reserve(sections.size());
    for (size_t index : order)
        ordered.push_back(std::move(sections[index]));
    return ordered;
}

std::vector<Section> list_sections(const ConnectionList& connections, const QString& needle)
{
    ConnectionList found;
    for (const ConnectionPtr& profile : connections) {
        if (matches_search(*profile, needle))
            found.append(profile);
    }
    std::vector<Section> sections;
    // The members of `places` index `found`, the filtered list, not `connections`.
    for (const SectionPlaces& places : section_places(found)) {
        Section section{places.group, places.protocol, {}};
        section.profiles.reserve(int(places.members.size()));
        for (int member : places.members)
            section.profiles.append(found[member]);
        sections.push_back(std::move(section));
    }
    return sections;
}

std::vector<int> sort_order(const ConnectionList& profiles, const std::vector<int>& places,
                            const QString& sort_choice, const QHash<QString, Health>& health,
                            const std::vector<QString>* lower_names)
{
    const SortChoice choice = sort_choice_of(sort_choice);
    const auto lower_name = [&](int place) {
        // `lower_names` is indexed by place in `profiles`, not by position in `places`, so it must
        // cover every profile that `places` names.
        return lower_names ? (*lower_names)[size_t(place)] : profiles[place]->name.toLower();
    };
    std::vector<SortKey> keys;
    keys.reserve(places.size());
    for (size_t i = 0; i < places.size(); ++i) {
        const Connection& profile = *profiles[places[i]];
        SortKey key;
        switch (choice) {
        case SortChoice::favorites:
            key = favorites_key(profile, lower_name(places[i]));
            break;
        case SortChoice::name:
            key = name_key(lower_name(places[i]));
            break;
        case SortChoice::latency:
            key = latency_key(profile, health, lower_name(places[i]));
            break;
        case SortChoice::recently_used:
            // Only the text is set, so every key ties on `first` and `second`, and the comparison
            // below orders by the `last_used` text, greatest first.
            key.text = profile.last_used;
            break;
        case SortChoice::none:
            break;
        }
        // Set for every choice after the switch, since each key builder above leaves it 0.
        key.position = int(i);
        keys.push_back(std::move(key));
    }
    const bool descending_text = choice == SortChoice::recently_used;
    std::stable_sort(keys.begin(), keys.end(), [descending_text](const SortKey& a, const SortKey& b) {
        if (a.first != b.first)
            return a.first < b.first;
        if (a.second != b.second)
            return a.second < b.second;
        // Reversing the arguments sorts descending while still giving a strict ordering, which
        // `std::stable_sort` needs.
        return descending_text ? text_less(b.text, a.text) : text_less(a.text, b.text);
    });
    std::vector<int> order;
    order.reserve(keys.size());
    for (const SortKey& key : keys)
        order.push_back(places[size_t(key.position)]);
    return order;
}

ConnectionList sort_profiles(const ConnectionList& profiles, const QString& sort_choice,
                             const QHash<QString, Health>& health)
{
    ConnectionList sorted;
    sorted.reserve(profiles.size());
    // Every place of the list, 0 to size-1, so the whole list is sorted.
    std::vector<int> places(size_t(profiles.size()));
    for (size_t i = 0; i < places.size(); ++i)
        places[i] = int(i);
    for (int place : sort_order(profiles, places, sort_choice, health))
        sorted.append(profiles[place]);
    return sorted;
}
