#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The frame's push button that shows text (the window's header and tab corner buttons); fails
// the test when there is none.
QPushButton* frame_button(const QWidget& window, const QString& text);

// The header's count of ports online and servers.
QLabel* summary_label(const QWidget& window);
