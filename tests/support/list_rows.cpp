/*
 * Finds and selects the list row showing a connection: rows are matched by the ConnectionPtr
 * stored under Qt::UserRole in column 0. The MainWindow overloads reach the same code through
 * window.server_list().
 */
#include "support/list_rows.h"

#include "server_list/server_list_panel.h"
#include "ui/main_window.h"

#include <QCoreApplication>
#include <QListView>

QModelIndex row_of(ServerListPanel& list, const ConnectionPtr& c)
{
    QAbstractItemModel* model = list.list()->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        if (index.data(Qt::UserRole).value<ConnectionPtr>() == c)
            return index;
    }
    return {};
}

QModelIndex row_of(MainWindow& window, const ConnectionPtr& c) { return row_of(window.server_list(), c); }

bool select(ServerListPanel& list, const ConnectionPtr& c)
{
    list.refresh_list();
    // Pending events run after the rebuild, so the rows searched are the ones now shown; a row
    // that is not found makes the current index invalid.
    QCoreApplication::processEvents();
    const QModelIndex index = row_of(list, c);
    list.list()->setCurrentIndex(index);
    return index.isValid();
}

bool select(MainWindow& window, const ConnectionPtr& c) { return select(window.server_list(), c); }
