#include "ui/main_window.h"

// The app lock is not available yet: start-up shows the window at once and the other
// lock commands do nothing.
void MainWindow::lock_app(bool startup)
{
    if (!startup)
        return;
    show();
    raise();
    activateWindow();
}

void MainWindow::set_pin() {}
void MainWindow::disable_app_lock() {}
void MainWindow::reset_idle() {}
