#pragma once

#include <QMainWindow>
#include <QStringList>

class SshTerminal;

// A terminal inside a main window that owns the program window's shortcuts (Ctrl+N, Ctrl+F, F11),
// each noting in `activated` that it fired: for tests of which keys the terminal keeps.
struct TerminalInWindow {
    static const QStringList WINDOW_KEYS;

    TerminalInWindow();
    // Shows the window at the size and focuses the terminal; false when either did not happen.
    bool show_focused(int width, int height);

    QMainWindow window;
    SshTerminal* terminal;
    QStringList activated;
};
