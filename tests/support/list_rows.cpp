#include "support/list_rows.h"

#include "server_list/server_list_panel.h"
#include "ui/main_window.h"

#include <QCoreApplication>
#include <QListWidget>

QListWidgetItem* row_of(ServerListPanel& list, const ConnectionPtr& c)
{
    for (int i = 0; i < list.list()->count(); ++i) {
        QListWidgetItem* item = list.list()->item(i);
        if (item->data(Qt::UserRole).value<ConnectionPtr>() == c)
            return item;
    }
    return nullptr;
}

QListWidgetItem* row_of(MainWindow& window, const ConnectionPtr& c) { return row_of(window.server_list(), c); }

bool select(ServerListPanel& list, const ConnectionPtr& c)
{
    list.refresh_list();
    QCoreApplication::processEvents();
    QListWidgetItem* item = row_of(list, c);
    list.list()->setCurrentItem(item);
    return item != nullptr;
}

bool select(MainWindow& window, const ConnectionPtr& c) { return select(window.server_list(), c); }
