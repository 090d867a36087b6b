#include "ui/main_window.h"

#include "sessions/session_view.h"

#include <QCloseEvent>
#include <QTabWidget>

// Sessions are not available yet; connecting does nothing.
void MainWindow::connect_selected() {}
void MainWindow::disconnect_current() {}
void MainWindow::close_tab(int) {}
void MainWindow::tab_changed(int) {}
void MainWindow::session_state(const QString&, const QString&) {}

SessionView* MainWindow::current_session() const
{
    return qobject_cast<SessionView*>(tabs ? tabs->currentWidget() : nullptr);
}

void MainWindow::closeEvent(QCloseEvent* event) { event->accept(); }
