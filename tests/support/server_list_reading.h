#pragma once

#include <QStringList>

class QListWidget;
class QListWidgetItem;
class QWidget;

// Reads the server list as a user sees it, one line per item: a heading's text, or a row's
// labels with their object names (and "-" for a row that has no widget).
QString describe_item(QListWidget* list, QListWidgetItem* item);
QStringList describe_list(QListWidget* list);
QString describe_row_widget(QWidget* row);

// True when every row that shows in the viewport has its widget, placed over its item.
bool visible_rows_have_widgets(QListWidget* list);
