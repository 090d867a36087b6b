#pragma once

#include <QStringList>

class QListView;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QWidget;

// Reads the server list as a user sees it, one line per row: a heading's text, or the labels
// of the row its delegate paints, with their object names (and "-" for a row it has none for).
QString describe_item(QListView* list, const QModelIndex& index);
QStringList describe_list(QListView* list);
// The same for a list widget whose rows are item widgets.
QString describe_item(QListWidget* list, QListWidgetItem* item);
QString describe_row_widget(QWidget* row);

// True when every row that shows in the viewport is painted there: its name shows in the
// colour of its health.
bool visible_rows_are_painted(QListView* list);
