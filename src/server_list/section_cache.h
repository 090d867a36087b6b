#pragma once

#include "server_list/server_list_order.h"

#include <functional>
#include <vector>

// The sections of the latest rebuild, each with its profiles already in sort order. Most
// rebuilds follow a health result that changes neither the profiles, the search nor the sort,
// so searching and sorting are skipped unless one of those changed; the "Latency" order
// depends on the results themselves and is always sorted afresh. Each profile's search text is
// kept until the profile changes, and a search that only grows looks only among the profiles
// the shorter one found. The whole list is sorted once per profile or sort change and a search
// only picks from that order, so that typing stays quick at tens of thousands. An edit that
// leaves every profile where it sorts (a colleague's new notes, a new host) is searched again
// alone and keeps the order.
class SectionCache {
public:
    // Gives the places of some of the profiles in sort order; the third list holds every
    // profile's name in lower case by its place.
    using Order = std::function<std::vector<int>(const ConnectionList&, const std::vector<int>&,
                                                 const std::vector<QString>&)>;

    // The sections of the profiles that match, by their places in connections.
    const std::vector<SectionPlaces>& sections(const ConnectionList& connections, const QString& needle,
                                               const QString& sort_choice, const Order& order);

    // Makes the search texts of up to count more profiles ahead of the first search; false
    // once every profile has its text.
    bool prepare_search(size_t count);

private:
    // What searching and sorting read of one profile; records can change in place.
    struct Fields {
        const Connection* record = nullptr;
        QString name, host, group, protocol, username, notes, last_used;
        bool favorite = false;
        // Made a slice at a time after the list shows, or by the first search that needs it.
        QString search_text;
    };
    static Fields fields_of(const Connection& profile);
    static bool same(const Fields& fields, const Connection& profile);
    // True when the profile sorts where the fields do, in every sort order but "Latency".
    static bool sorts_alike(const Fields& fields, const Connection& profile);
    static bool matches(Fields& fields, const QString& needle);
    // Marks the profiles that match the needle, looking only among those the last needle found
    // when it is part of the new one.
    void match(const QString& needle, bool profiles_changed);
    // Sorts every profile into its section, whatever the search; the sections themselves are
    // found again only when a profile moved between them.
    void sort_all(const ConnectionList& connections, const Order& order, bool sections_kept);
    // The sections of the matched profiles, in the order the sorted ones give.
    void pick_matched();

    // One section of the whole list: its profiles' places in the store's list, in sort order.
    struct Sorted {
        QString group;
        QString protocol;
        std::vector<int> members;
        // Sections that sort alike ("Prod" and "prod") keep the order in which the profiles
        // that pass the search first show them; they share a tie.
        int tie = 0;
    };

    bool valid_ = false;
    QString needle_;
    QString sort_choice_;
    std::vector<Fields> fields_;
    std::vector<bool> matched_;
    // The profiles the fields point into, kept alive until the next list.
    ConnectionList profiles_;
    size_t prepared_ = 0;
    // Every profile's name in lower case, by place, for the sort keys.
    std::vector<QString> lower_names_;
    // The sections of the whole list with their profiles in the store's order.
    std::vector<SectionPlaces> places_;
    std::vector<Sorted> sorted_;
    std::vector<SectionPlaces> sections_;
};
