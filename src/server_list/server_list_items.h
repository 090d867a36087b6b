#pragma once

#include "profiles/connection.h"
#include "profiles/health.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class QListWidget;
class ServerRow;

// One item of the server list as a full rebuild would make it.
struct ListEntry {
    ConnectionPtr profile;          // a profile row; empty for a section heading
    std::optional<Health> health;   // the row's health at the time of the rebuild
    QString key;                    // a heading's section key
    QString text;                   // a heading's text
};
using ListEntries = std::vector<ListEntry>;

// Keeps the list widget's items equal to a full rebuild while touching only what changed.
// Row widgets cost far more than items, so they exist only for rows in or near the viewport
// and are updated in place; the scroll position is kept.
class ServerListItems : public QObject {
    Q_OBJECT
public:
    explicit ServerListItems(QListWidget* list);

    // Makes the list show entries, with the item at current (or none, for -1) current.
    void show(ListEntries entries, int current);


protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool update_items(const ListEntries& entries);
    void fill_new_item(int row, const ListEntry& entry);
    void drop_row_widget(int row);
    // Gives the rows in or near the viewport their widgets and drops the widgets of the others;
    // a rebuild also brings the widgets that exist up to date.
    void materialise(bool refresh_existing);
    void show_row_widget(int row, bool refresh_existing);
    int row_at(int y) const;

    QListWidget* list_;
    QWidget* viewport_;
    ListEntries shown_;
    std::vector<QPointer<ServerRow>> rows_;
    bool updating_ = false;
};
