#include "server_list/server_list_items.h"

#include "secrets/credential_store.h"
#include "widgets/server_row.h"

#include <QEvent>
#include <QListWidget>
#include <QScrollBar>

#include <algorithm>

namespace {

const QSize HEADING_SIZE(0, 30);
const QSize ROW_SIZE(0, 58);
constexpr int SECTION_KEY_ROLE = Qt::UserRole + 1;
// Rows kept ready above and below the viewport, at least, so that scrolling a little or a
// window not laid out yet still finds its rows made.
constexpr int MIN_SPARE_ROWS = 16;

}  // namespace

ServerListItems::ServerListItems(QListWidget* list)
    : QObject(list), list_(list), viewport_(list->viewport())
{
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { materialise(false); });
    viewport_->installEventFilter(this);
}

bool ServerListItems::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport also reports here while the list is being destroyed; only a resize of a
    // living list matters.
    if (watched == viewport_ && event->type() == QEvent::Resize)
        materialise(false);
    return QObject::eventFilter(watched, event);
}

void ServerListItems::show(ListEntries entries, int current)
{
    const int scrolled = list_->verticalScrollBar()->value();
    // Laying out and scrolling report back through the scroll bar and the viewport; rows are
    // made once everything is in place, not from the half-updated list.
    updating_ = true;
    const bool layout_changed = update_items(entries);
    shown_ = std::move(entries);
    if (layout_changed)
        list_->doItemsLayout();
    if (current >= 0)
        list_->setCurrentItem(list_->item(current));
    else
        list_->selectionModel()->clear();
    list_->verticalScrollBar()->setValue(scrolled);
    updating_ = false;
    materialise(true);
}

// Reuses the items in place: an item whose entry is unchanged is not touched at all.
bool ServerListItems::update_items(const ListEntries& entries)
{
    const int old_count = int(shown_.size());
    const int new_count = int(entries.size());
    bool layout_changed = false;
    for (int row = 0; row < std::min(old_count, new_count); ++row) {
        const ListEntry& was = shown_[size_t(row)];
        const ListEntry& now = entries[size_t(row)];
        QListWidgetItem* item = list_->item(row);
        if (now.profile) {
            if (!was.profile) {
                item->setData(SECTION_KEY_ROLE, QVariant());
                item->setData(Qt::DisplayRole, QVariant());
                item->setSizeHint(ROW_SIZE);
                layout_changed = true;
            }
            if (was.profile != now.profile)
                item->setData(Qt::UserRole, QVariant::fromValue(now.profile));
        } else {
            if (was.profile) {
                drop_row_widget(row);
                item->setData(Qt::UserRole, QVariant());
                item->setSizeHint(HEADING_SIZE);
                layout_changed = true;
            }
            if (was.profile || was.key != now.key)
                item->setData(SECTION_KEY_ROLE, now.key);
            if (was.profile || was.text != now.text)
                item->setText(now.text);
        }
    }
    if (new_count < old_count) {
        // The view releases the widgets of removed rows itself.
        list_->model()->removeRows(new_count, old_count - new_count);
        layout_changed = true;
    } else if (new_count > old_count) {
        list_->model()->insertRows(old_count, new_count - old_count);
        for (int row = old_count; row < new_count; ++row)
            fill_new_item(row, entries[size_t(row)]);
        layout_changed = true;
    }
    rows_.resize(size_t(new_count));
    return layout_changed;
}

void ServerListItems::fill_new_item(int row, const ListEntry& entry)
{
    QListWidgetItem* item = list_->item(row);
    if (entry.profile) {
        item->setData(Qt::UserRole, QVariant::fromValue(entry.profile));
        item->setSizeHint(ROW_SIZE);
    } else {
        item->setText(entry.text);
        item->setData(SECTION_KEY_ROLE, entry.key);
        item->setSizeHint(HEADING_SIZE);
    }
}

void ServerListItems::drop_row_widget(int row)
{
    if (!rows_[size_t(row)])
        return;
    list_->removeItemWidget(list_->item(row));
    rows_[size_t(row)] = nullptr;
}

void ServerListItems::show_row_widget(int row, bool refresh_existing)
{
    ServerRow* existing = rows_[size_t(row)];
    if (existing && !refresh_existing)
        return;
    const ListEntry& entry = shown_[size_t(row)];
    // Read at every rebuild, like the health: a secret saved or forgotten shows at once.
    const bool secret = has_secret(*entry.profile);
    if (existing) {
        existing->show_state(*entry.profile, entry.health, secret);
        return;
    }
    auto* widget = new ServerRow(*entry.profile, entry.health, secret);
    list_->setItemWidget(list_->item(row), widget);
    rows_[size_t(row)] = widget;
}

int ServerListItems::row_at(int y) const
{
    return list_->indexAt(QPoint(list_->viewport()->width() / 2, y)).row();
}

void ServerListItems::materialise(bool refresh_existing)
{
    const int count = int(shown_.size());
    if (updating_ || count == 0)
        return;
    const QRect area = list_->viewport()->rect();
    int first = row_at(area.top());
    int last = row_at(area.bottom());
    if (first < 0)
        first = 0;
    if (last < 0)
        last = count - 1;
    const int spare = std::max(MIN_SPARE_ROWS, last - first + 1);
    const int from = std::max(0, first - spare);
    const int to = std::min(count - 1, last + spare);
    for (int row = 0; row < count; ++row) {
        if ((row < from || row > to) && rows_[size_t(row)])
            drop_row_widget(row);
    }
    for (int row = from; row <= to; ++row) {
        if (shown_[size_t(row)].profile)
            show_row_widget(row, refresh_existing);
    }
}
