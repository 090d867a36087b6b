#pragma once

#include "profiles/connection.h"

#include <QModelIndex>

class MainWindow;
class ServerListPanel;

// The list row that shows `c`, or an invalid index.
QModelIndex row_of(ServerListPanel& list, const ConnectionPtr& c);
QModelIndex row_of(MainWindow& window, const ConnectionPtr& c);

// Rebuilds the list and makes the row of `c` current, as a click would; false when it is not shown.
bool select(ServerListPanel& list, const ConnectionPtr& c);
bool select(MainWindow& window, const ConnectionPtr& c);
