#pragma once

#include "ui/main_window.h"

class QListWidgetItem;

// The list item that shows `c`, or none.
QListWidgetItem* row_of(MainWindow& window, const ConnectionPtr& c);

// Rebuilds the list and makes the row of `c` current, as a click would; false when it is not shown.
bool select(MainWindow& window, const ConnectionPtr& c);
