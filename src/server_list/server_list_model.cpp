/*
 * Turns sections of matched profile places into flat rows for a Qt view: one heading per section,
 * then one row per member unless the section is collapsed. Each row is a pair of section and
 * member index. data, profile_at and row_of read through these pairs into the kept connections.
 * The model resets only when the places or heading texts differ.
 */
#include "server_list/server_list_model.h"

#include <QSize>

namespace {

const QSize HEADING_SIZE(0, 30);
const QSize ROW_SIZE(0, 58);

}  // namespace

bool ServerListModel::show(const ConnectionList& connections, const std::vector<SectionPlaces>& sections,
                           const QSet<QString>& collapsed)
{
    std::vector<Heading> headings;
    headings.reserve(sections.size());
    size_t count = 0;
    for (const SectionPlaces& section : sections) {
        const QString key = section_key(section.group, section.protocol);
        const bool closed = collapsed.contains(key);
        headings.push_back({key, heading_text(section.group, section.protocol,
                                              int(section.members.size()), closed)});
        // One row for the heading plus the members when the section is open; sections of 3 and 2
        // with the second collapsed give 4 + 1 = 5 rows.
        count += 1 + (closed ? 0 : section.members.size());
    }
    // Equal row count, keys, texts and members mean every row maps to the same place, so the reset
    // is skipped.
    bool same = sections.size() == sections_.size() && count == rows_.size();
    for (size_t i = 0; same && i < sections.size(); ++i) {
        same = headings[i].text == headings_[i].text && headings[i].key == headings_[i].key
               && sections[i].members == sections_[i].members;
    }
    if (same) {
        // The same places: an edit that kept every profile where it sorts shows its new record
        // at the next paint, without laying out 50,000 rows again.
        connections_ = connections;
        return false;
    }

    // All the lists are replaced inside one reset, so attached views query everything afresh.
    beginResetModel();
    connections_ = connections;
    sections_ = sections;
    headings_ = std::move(headings);
    rows_.clear();
    rows_.reserve(count);
    for (size_t s = 0; s < sections_.size(); ++s) {
        // A profile of -1 marks the heading row; the other rows hold the member's index within its
        // section, not its place in connections.
        rows_.push_back({int(s), -1});
        if (collapsed.contains(headings_[s].key))
            continue;
        for (size_t p = 0; p < sections_[s].members.size(); ++p)
            rows_.push_back({int(s), int(p)});
    }
    endResetModel();
    return true;
}

int ServerListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ServerListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row& row = rows_[size_t(index.row())];
    // A heading gives text, key and size; a profile row gives only its ConnectionPtr and size.
    if (row.profile < 0) {
        switch (role) {
        case Qt::DisplayRole:
            return headings_[size_t(row.section)].text;
        case SECTION_KEY_ROLE:
            return headings_[size_t(row.section)].key;
        case Qt::SizeHintRole:
            return HEADING_SIZE;
        default:
            return {};
        }
    }
    switch (role) {
    case Qt::UserRole:
        // profile_at cannot be null here, since the row is in range and is not a heading.
        return QVariant::fromValue(*profile_at(index.row()));
    case Qt::SizeHintRole:
        return ROW_SIZE;
    default:
        return {};
    }
}

Qt::ItemFlags ServerListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

const ConnectionPtr* ServerListModel::profile_at(int row) const
{
    if (row < 0 || row >= int(rows_.size()) || rows_[size_t(row)].profile < 0)
        return nullptr;
    const Row& place = rows_[size_t(row)];
    // The section gives its member list, and the member gives the place in connections_.
    return &connections_[sections_[size_t(place.section)].members[size_t(place.profile)]];
}

bool ServerListModel::is_heading(int row) const
{
    return row >= 0 && row < int(rows_.size()) && rows_[size_t(row)].profile < 0;
}

int ServerListModel::row_of(const QString& id) const
{
    // Scans every row, headings included; profile_at returns null for those.
    for (size_t row = 0; row < rows_.size(); ++row) {
        const ConnectionPtr* profile = profile_at(int(row));
        if (profile && (*profile)->id == id)
            return int(row);
    }
    return -1;
}
