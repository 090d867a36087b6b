#pragma once

#include <QList>
#include <QString>
#include <Qt>

#include <utility>
#include <vector>

class QShortcut;
class QWidget;

// Where a text was found: the row's number, which counts the rows that ever scrolled off the
// screen and so stays the same while new output scrolls the row up; where in the row's text the
// match starts and how many characters it takes; and the cells it covers.
struct FindMatch {
    qint64 row = 0;
    int start = 0;
    int length = 0;
    int column = 0;
    int columns = 0;
    bool operator<(const FindMatch& o) const { return row < o.row || (row == o.row && start < o.start); }
    bool operator==(const FindMatch& o) const { return row == o.row && start == o.start; }
};

// What the find bar needs of the terminal it lies over: the widget it lies on, the matches of a
// text in the history and on the screen, which rows are in view, bringing a row into view and
// marking the matches in view, the shortcuts its field must keep from the terminal, and the
// terminal's own commands for keys the field leaves alone. The terminal answers it, so the bar
// does not depend on the terminal's class.
class FindTarget {
public:
    virtual ~FindTarget() = default;
    virtual QWidget* find_view() = 0;
    // Every match, oldest first; matches do not overlap, as a reader counts them.
    virtual std::vector<FindMatch> find_all(const QString& needle, Qt::CaseSensitivity sensitivity) const = 0;
    // The numbers of the first and the last row in view.
    virtual std::pair<qint64, qint64> rows_in_view() const = 0;
    // Scrolls the row into the middle of the view, unless it is in view already.
    virtual void show_row(qint64 number) = 0;
    // The matches to mark in view, and the index of the current one among them or -1.
    virtual void set_find_marks(const std::vector<FindMatch>& marks, int current) = 0;
    virtual const QList<QShortcut*>& terminal_shortcuts() const = 0;
    // Carries out the terminal's command for a key, if it has one; true when it did.
    virtual bool run_key_command(int key, Qt::KeyboardModifiers modifiers) = 0;
};
