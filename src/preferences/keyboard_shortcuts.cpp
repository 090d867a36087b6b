/*
 * Builds the list of commands and their keys that the Preferences dialog shows. Only the add,
 * search and paste rows change with keys_to_shell: Ctrl+N, Ctrl+F and Ctrl+V are left out of the
 * window's keys when they go to the shell.
 */
#include "preferences/keyboard_shortcuts.h"

QList<KeyboardShortcut> keyboard_shortcuts(bool keys_to_shell)
{
    // Outside a terminal Ctrl+N and Ctrl+F are the window's either way.
    QList<KeyboardShortcut> list{
        {"Add server", keys_to_shell ? "Ctrl+Shift+N (Ctrl+N outside a terminal)" : "Ctrl+N, Ctrl+Shift+N"},
        {"Search the server list",
         keys_to_shell ? "Ctrl+Shift+L (Ctrl+F outside a terminal)" : "Ctrl+F, Ctrl+Shift+L"},
        {"Find in the terminal", "Ctrl+Shift+F"},
        {"Copy the selection", "Ctrl+Shift+C, Ctrl+Insert, Ctrl+C while text is selected"},
        {"Paste", keys_to_shell ? "Ctrl+Shift+V, Shift+Insert" : "Ctrl+V, Ctrl+Shift+V, Shift+Insert"},
        {"Paste the selection (X11)", "Middle button"},
        {"Larger, smaller, default font", "Ctrl+=, Ctrl+-, Ctrl+0"},
        {"Scroll the terminal by a page", "Shift+Page Up, Shift+Page Down"},
        {"Full screen", "F11"},
    };
    return list;
}
