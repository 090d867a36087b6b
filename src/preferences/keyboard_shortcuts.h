#pragma once

#include <QList>
#include <QString>

// One line of the keyboard shortcut list the Preferences dialog shows.
struct KeyboardShortcut {
    QString action;
    QString keys;
};

// The keys of the window's and the terminal's commands, as they are with the keys Ctrl+F,
// Ctrl+N and Ctrl+V given to the shell or left to the window.
QList<KeyboardShortcut> keyboard_shortcuts(bool keys_to_shell);
