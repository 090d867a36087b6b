#pragma once

#include "profiles/health.h"
#include "profiles/profile_file.h"

#include <QHash>
#include <QString>

#include <vector>

// The server list's search, sections and sort orders, as pure functions of the profiles.

// Compares two texts character by character by Unicode code point (not by UTF-16 unit, and
// without locale collation): negative, zero or positive.
int compare_code_points(const QString& a, const QString& b);

// The search box text as the list matches it: trimmed and lower-cased.
QString search_needle(const QString& search_text);

// The profile's name, host, group, protocol, user name and notes, joined by blanks and
// lower-cased: the text a search looks in.
QString search_text(const Connection& profile);

// True when the needle is empty or occurs in the profile's search text.
bool matches_search(const Connection& profile, const QString& needle);

// 0 for "RDP", 1 for "SSH", 99 for any other protocol.
int protocol_rank(const QString& protocol);

// The group, a NUL character and the protocol, letter case kept.
QString section_key(const QString& group, const QString& protocol);

QString heading_text(const QString& group, const QString& protocol, int count, bool closed);
QString summary_text(int online, int total);

// One section of the list: the profiles of one (group, protocol) pair that passed the search,
// in list order.
struct Section {
    QString group;
    QString protocol;
    ConnectionList profiles;
};

// One section as places in a list of profiles, in that list's order.
struct SectionPlaces {
    QString group;
    QString protocol;
    std::vector<int> members;
};

// The sections of all the profiles, in the list's section order.
std::vector<SectionPlaces> section_places(const ConnectionList& connections);

// The sections of the profiles that match the needle, in the list's section order.
std::vector<Section> list_sections(const ConnectionList& connections, const QString& needle);

// The places of some profiles of a list in the order of a sort choice of the sort box; stable.
// `lower_names`, when given, holds every profile's name in lower case by its place, so that a
// sort repeated at each health result need not make them again.
std::vector<int> sort_order(const ConnectionList& profiles, const std::vector<int>& places,
                            const QString& sort_choice, const QHash<QString, Health>& health,
                            const std::vector<QString>* lower_names = nullptr);

// The profiles in the order of a sort choice of the sort box; stable.
ConnectionList sort_profiles(const ConnectionList& profiles, const QString& sort_choice,
                             const QHash<QString, Health>& health);
