#include "support/list_rows.h"

#include <QCoreApplication>
#include <QListWidget>

QListWidgetItem* row_of(MainWindow& window, const ConnectionPtr& c)
{
    for (int i = 0; i < window.list->count(); ++i) {
        QListWidgetItem* item = window.list->item(i);
        if (item->data(Qt::UserRole).value<ConnectionPtr>() == c)
            return item;
    }
    return nullptr;
}

bool select(MainWindow& window, const ConnectionPtr& c)
{
    window.refresh_list();
    QCoreApplication::processEvents();
    QListWidgetItem* item = row_of(window, c);
    window.list->setCurrentItem(item);
    return item != nullptr;
}
