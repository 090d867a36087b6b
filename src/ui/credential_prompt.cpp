#include "ui/main_window.h"

// Saved secrets are not available yet: no connect can go ahead.
std::optional<QString> MainWindow::credentials(const ConnectionPtr&) { return std::nullopt; }
