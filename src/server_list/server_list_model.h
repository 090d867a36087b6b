#pragma once

#include "server_list/server_list_order.h"

#include <QAbstractListModel>
#include <QSet>

#include <vector>

// The server list's rows: a heading per section, then the section's profiles unless the user
// collapsed it. A row is two numbers into the sections it was given, which hold places in the
// profile list, so that showing 50,000 profiles costs an array of that many pairs and not an
// item or a health lookup per profile; the delegate reads each profile and its health only
// when its row is painted.
class ServerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // A heading's section key (group, NUL, protocol), beside Qt::UserRole's profile.
    static constexpr int SECTION_KEY_ROLE = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    // Shows the sections; false when the rows are the places shown already, which then only
    // need repainting.
    bool show(const ConnectionList& connections, const std::vector<SectionPlaces>& sections,
              const QSet<QString>& collapsed);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The profile of a row, or none for a heading or a row that is not there.
    const ConnectionPtr* profile_at(int row) const;
    bool is_heading(int row) const;
    // The row that shows the profile with this id, or -1.
    int row_of(const QString& id) const;

private:
    struct Row {
        int section;
        int profile;  // the place in the section's members; -1 for the heading
    };
    struct Heading {
        QString key;
        QString text;
    };

    ConnectionList connections_;
    std::vector<SectionPlaces> sections_;
    std::vector<Heading> headings_;
    std::vector<Row> rows_;
};
