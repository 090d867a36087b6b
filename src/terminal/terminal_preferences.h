#pragma once

#include <QObject>

// The user's choices for every terminal, kept in the program's settings file: which of the keys
// the window and the shell both want go to the shell, whether a paste of several lines is
// confirmed, and how many rows of history a terminal keeps. Terminals follow a change at once.
class TerminalPreferences : public QObject {
    Q_OBJECT
public:
    static constexpr int DEFAULT_HISTORY_ROWS = 2000;
    static constexpr int MIN_HISTORY_ROWS = 2000;
    static constexpr int MAX_HISTORY_ROWS = 100000;

    // The one object of this process, on the GUI thread.
    static TerminalPreferences& instance();

    // Ctrl+F, Ctrl+N and Ctrl+V go to the shell while a terminal has the keyboard.
    bool keys_to_shell() const;
    // Text of more than one line pasted into a shell that has not asked for bracketed paste is
    // shown for confirmation first.
    bool confirm_multiline_paste() const;
    // Rows that scrolled off the top that a terminal keeps, within the limits above.
    int history_rows() const;

    // Each writes the settings file at once and throws Failure, changing nothing, when it cannot.
    void set_keys_to_shell(bool on);
    void set_confirm_multiline_paste(bool on);
    void set_history_rows(int rows);

signals:
    void changed();

private:
    TerminalPreferences() = default;
};
