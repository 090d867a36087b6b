/*
 * Builds a main window around an SshTerminal with one shortcut per entry of WINDOW_KEYS, each
 * appending its key text to activated when it fires. Tests show the window, press every window key
 * in a chosen widget, then compare activated with the keys they expect the window rather than the
 * terminal to receive.
 */
#include "support/terminal_window.h"

#include "terminal/ssh_terminal.h"

#include <QShortcut>
#include <QTest>

const QStringList TerminalInWindow::WINDOW_KEYS{
    "Ctrl+N", "Ctrl+Shift+N", "Ctrl+F", "Ctrl+Shift+L", "F11",  "Ctrl+Tab",
    "Ctrl+Shift+Tab", "Ctrl+PgUp", "Ctrl+PgDown", "Ctrl+Shift+K", "Ctrl+Q"};
const QStringList TerminalInWindow::SHELL_KEYS{"Ctrl+N", "Ctrl+F"};

TerminalInWindow::TerminalInWindow() : terminal(new SshTerminal)
{
    // The window takes ownership of the terminal.
    window.setCentralWidget(terminal);
    for (const QString& keys : WINDOW_KEYS) {
        auto* shortcut = new QShortcut(QKeySequence(keys), &window);
        // The key text is captured by value, so activated lists keys exactly as WINDOW_KEYS spells
        // them.
        QObject::connect(shortcut, &QShortcut::activated, &window, [this, keys] { activated << keys; });
    }
}

bool TerminalInWindow::show_focused(int width, int height)
{
    window.resize(width, height);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    terminal->setFocus();
    // Waits up to 5 s for focus after the window became active.
    return QTest::qWaitFor([this] { return terminal->hasFocus(); }, 5000);
}

void TerminalInWindow::press_window_keys(QWidget* focus)
{
    for (const QString& keys : WINDOW_KEYS) {
        const QKeySequence sequence(keys);
        // The first element of the sequence holds the key and its modifiers in one int.
        const int combined = sequence[0];
        // Shift+Tab reaches a widget as Backtab.
        int key = combined & ~Qt::KeyboardModifierMask;
        const auto modifiers = Qt::KeyboardModifiers(combined & Qt::KeyboardModifierMask);
        // "Ctrl+Shift+Tab" thus becomes Key_Backtab with Ctrl and Shift.
        if (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier))
            key = Qt::Key_Backtab;
        QTest::keyClick(focus, Qt::Key(key), modifiers);
    }
}
