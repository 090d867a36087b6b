#include "ui/main_window.h"

// Backups are not available yet.
void MainWindow::export_backup() {}
void MainWindow::restore_backup() {}
