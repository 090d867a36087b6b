#include "ui/main_window.h"

// Reachability checks are not available yet.
void MainWindow::refresh_health() {}
void MainWindow::receive_health(const QString&, const Health&) {}
void MainWindow::stop_health(int) {}
