#pragma once

#include <QMainWindow>
#include <QStringList>

class SshTerminal;

// A terminal inside a main window that owns the program window's shortcuts (add server and
// server search with and without Shift, full screen, and the tab, quick connect and quit keys),
// each noting in `activated` that it fired: for tests of which keys the terminal keeps.
struct TerminalInWindow {
    static const QStringList WINDOW_KEYS;
    // The window's keys that the shell gets instead while the preference gives them to it.
    static const QStringList SHELL_KEYS;

    TerminalInWindow();
    // Shows the window at the size and focuses the terminal; false when either did not happen.
    bool show_focused(int width, int height);
    // Presses each of WINDOW_KEYS in the widget that has the keyboard.
    void press_window_keys(QWidget* focus);

    QMainWindow window;
    SshTerminal* terminal;
    QStringList activated;
};
