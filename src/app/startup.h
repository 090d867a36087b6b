#pragma once

#include "ui/main_window.h"

// The whole start-up of the program: refuses unsupported systems, sets up the application and
// runs its event loop. Gives the process exit status. The profile file is read while the window
// paints unless told otherwise (the start-up benchmark compares both).
int run_application(int argc, char** argv,
                    MainWindow::ProfileLoading loading = MainWindow::ProfileLoading::in_background);
