#pragma once

#include "profiles/connection.h"

class QListWidgetItem;
class MainWindow;
class ServerListPanel;

// The list item that shows `c`, or none.
QListWidgetItem* row_of(ServerListPanel& list, const ConnectionPtr& c);
QListWidgetItem* row_of(MainWindow& window, const ConnectionPtr& c);

// Rebuilds the list and makes the row of `c` current, as a click would; false when it is not shown.
bool select(ServerListPanel& list, const ConnectionPtr& c);
bool select(MainWindow& window, const ConnectionPtr& c);
