/*
 * Turns the server list into text a test can compare. A heading row gives its display text; any
 * other row gives the labels of the ServerRow widget the delegate builds for it, in a fixed order.
 * describe_list walks the model's rows through describe_item, and the QListWidget overload does
 * the same for item widgets. visible_rows_are_painted grabs the viewport and checks, row by row,
 * that a pixel close to the name label's text colour appears inside that label's area.
 */
#include "support/server_list_reading.h"

#include "profiles/connection.h"
#include "server_list/server_list_model.h"
#include "server_list/server_row_delegate.h"
#include "widgets/server_row.h"

#include <QImage>
#include <QLabel>
#include <QListView>
#include <QListWidget>

#include <cstdlib>

namespace {

// Gives the label's text with its object name in brackets, or the bare text for a label that has
// no object name.
QString labelled(const QLabel* label)
{
    return label->objectName().isEmpty() ? label->text()
                                         : label->text() + " [" + label->objectName() + "]";
}

ServerRow* painted_row(QListView* list, const QModelIndex& index)
{
    const auto* delegate = qobject_cast<ServerRowDelegate*>(list->itemDelegate());
    // Asks the ServerRowDelegate for the widget it paints at the row's current size; any other
    // delegate gives null.
    return delegate ? delegate->row_for(index, list->visualRect(index).size()) : nullptr;
}

// Glyph edges blend into the background; their solid middle has the ink itself.
bool near(const QColor& a, const QColor& b)
{
    // The channel differences must sum to less than 12: (200,10,10) against (196,14,12) gives
    // 4+4+2=10 and matches.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 12;
}

}  // namespace

QString describe_row_widget(QWidget* row)
{
    QStringList parts;
    // Layout order: top line (name, lock), then bottom line (address, status).
    for (const QLabel* label : row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->objectName().startsWith("rowName"))
            parts.prepend(labelled(label));
    }
    // Unnamed labels come after the name, in child order.
    for (const QLabel* label : row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->objectName().isEmpty())
            parts << labelled(label);
    }
    // Address labels come before ping labels whatever their child order.
    for (const char* name : {"rowAddress", "rowPing"}) {
        for (const QLabel* label : row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->objectName().startsWith(name))
                parts << labelled(label);
        }
    }
    return parts.join(" | ");
}

QString describe_item(QListView* list, const QModelIndex& index)
{
    // Section headings carry a section key; rows do not.
    if (index.data(ServerListModel::SECTION_KEY_ROLE).isValid())
        return "heading " + index.data(Qt::DisplayRole).toString();
    QWidget* row = painted_row(list, index);
    if (!row)
        return "row -";
    return "row " + describe_row_widget(row);
}

QString describe_item(QListWidget* list, QListWidgetItem* item)
{
    // This list marks its headings with a value at UserRole + 1.
    const QVariant key = item->data(Qt::UserRole + 1);
    if (key.isValid())
        return "heading " + item->text();
    QWidget* row = list->itemWidget(item);
    if (!row)
        return "row -";
    return "row " + describe_row_widget(row);
}

QStringList describe_list(QListView* list)
{
    QStringList lines;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        lines << describe_item(list, list->model()->index(i, 0));
    return lines;
}

bool visible_rows_are_painted(QListView* list)
{
    const QImage shot = list->viewport()->grab().toImage();
    // The grab is in device pixels while geometry is in logical ones, so coordinates are scaled by
    // the ratio: x 10 at ratio 2 reads pixel 20.
    const qreal scale = shot.devicePixelRatio();
    const QRect area = list->viewport()->rect();
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        const QModelIndex index = list->model()->index(i, 0);
        const QRect place = list->visualRect(index);
        // Rows outside the viewport and headings are skipped.
        if (!place.intersects(area) || index.data(ServerListModel::SECTION_KEY_ROLE).isValid())
            continue;
        ServerRow* row = painted_row(list, index);
        if (!row)
            return false;
        QLabel* name = nullptr;
        // The last label whose name starts with rowName is the one checked.
        for (QLabel* label : row->findChildren<QLabel*>())
            if (label->objectName().startsWith("rowName"))
                name = label;
        const QColor ink = name->palette().color(QPalette::WindowText);
        // Moves the label's rectangle from row coordinates into viewport coordinates and clips it
        // to the visible part.
        const QRect where = name->geometry().translated(place.topLeft()).intersected(area);
        bool found = false;
        // Stops at the first pixel near the ink; the row fails when no pixel in the clipped label
        // area is near it.
        for (int y = where.top(); y <= where.bottom() && !found; ++y)
            for (int x = where.left(); x <= where.right() && !found; ++x)
                found = near(shot.pixelColor(int(x * scale), int(y * scale)), ink);
        if (!found)
            return false;
    }
    return true;
}
