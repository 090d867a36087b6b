#include "support/terminal_window.h"

#include "terminal/ssh_terminal.h"

#include <QShortcut>
#include <QTest>

const QStringList TerminalInWindow::WINDOW_KEYS{"Ctrl+N", "Ctrl+F", "F11"};

TerminalInWindow::TerminalInWindow() : terminal(new SshTerminal)
{
    window.setCentralWidget(terminal);
    for (const QString& keys : WINDOW_KEYS) {
        auto* shortcut = new QShortcut(QKeySequence(keys), &window);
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
    return QTest::qWaitFor([this] { return terminal->hasFocus(); }, 5000);
}
