#pragma once

#include <QList>
#include <Qt>

class QPlainTextEdit;
class QShortcut;

// What the find bar needs of the terminal it lies over: the text view it searches and marks,
// the height of a row, the shortcuts its field must keep from the terminal, and the
// terminal's own commands for keys the field leaves alone. The terminal answers it, so the bar
// does not depend on the terminal's class.
class FindTarget {
public:
    virtual ~FindTarget() = default;
    virtual QPlainTextEdit* text_view() = 0;
    virtual qreal row_height() const = 0;
    virtual const QList<QShortcut*>& terminal_shortcuts() const = 0;
    // Carries out the terminal's command for a key, if it has one; true when it did.
    virtual bool run_key_command(int key, Qt::KeyboardModifiers modifiers) = 0;
};
