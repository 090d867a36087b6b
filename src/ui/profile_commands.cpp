#include "ui/main_window.h"

// Profile editing is not available yet; these commands do nothing.
void MainWindow::add_connection() {}
void MainWindow::edit_selected() {}
void MainWindow::duplicate_selected() {}
void MainWindow::delete_selected() {}
void MainWindow::forget_password() {}
void MainWindow::server_menu(const QPoint&) {}
