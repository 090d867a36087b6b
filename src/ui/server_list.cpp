#include "ui/main_window.h"

#include <QListWidget>

// The grouped, searchable list arrives with its own change; until then the list stays empty.
void MainWindow::refresh_list() {}

ConnectionList MainWindow::ordered(const ConnectionList& profiles) const { return profiles; }

ConnectionPtr MainWindow::selected() const
{
    const QListWidgetItem* item = list ? list->currentItem() : nullptr;
    if (!item)
        return nullptr;
    return item->data(Qt::UserRole).value<ConnectionPtr>();
}

void MainWindow::activate_item(QListWidgetItem*) {}
