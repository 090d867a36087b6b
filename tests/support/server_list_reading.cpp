#include "support/server_list_reading.h"

#include "profiles/connection.h"
#include "widgets/server_row.h"

#include <QLabel>
#include <QListWidget>

namespace {

QString labelled(const QLabel* label)
{
    return label->objectName().isEmpty() ? label->text()
                                         : label->text() + " [" + label->objectName() + "]";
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
    for (const QLabel* label : row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->objectName().isEmpty())
            parts << labelled(label);
    }
    for (const char* name : {"rowAddress", "rowPing"}) {
        for (const QLabel* label : row->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->objectName().startsWith(name))
                parts << labelled(label);
        }
    }
    return parts.join(" | ");
}

QString describe_item(QListWidget* list, QListWidgetItem* item)
{
    const QVariant key = item->data(Qt::UserRole + 1);
    if (key.isValid())
        return "heading " + item->text();
    QWidget* row = list->itemWidget(item);
    if (!row)
        return "row -";
    return "row " + describe_row_widget(row);
}

QStringList describe_list(QListWidget* list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << describe_item(list, list->item(i));
    return lines;
}

bool visible_rows_have_widgets(QListWidget* list)
{
    const QRect area = list->viewport()->rect();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const QRect place = list->visualItemRect(item);
        if (!place.intersects(area) || item->data(Qt::UserRole + 1).isValid())
            continue;
        QWidget* row = list->itemWidget(item);
        if (!qobject_cast<ServerRow*>(row) || row->geometry() != place)
            return false;
    }
    return true;
}
