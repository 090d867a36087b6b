#pragma once

#include "terminal/terminal_find.h"

#include <QFrame>
#include <QTextCursor>
#include <QTextCharFormat>
#include <QTimer>

class QLabel;
class QLineEdit;
class QToolButton;
class QPlainTextEdit;
class FindTarget;

// The small find bar over a terminal: finds a text in the history and on the screen, marks every
// match in view, brings the current one into view and says which one of how many it is.
class FindBar : public QFrame {
    Q_OBJECT
public:
    // Lies over the terminal's top right corner, as its child; hidden until opened.
    explicit FindBar(FindTarget& target);

    // Shows the bar with the field focused and its text selected, and finds that text again.
    void open();
    // Hides the bar, takes the marks away and gives the focus back to the terminal.
    void close_bar();
    void find_next();
    void find_previous();

    // "n of m" while the field holds a text, else empty.
    QString status_text() const;
    int match_count() const { return find_.count(); }
    // The index of the current match, or -1.
    int current_match() const { return current_; }
    // The document position where the current match starts, or -1.
    int current_position() const;

    QLineEdit* field = nullptr;
    QLabel* status = nullptr;
    QToolButton* previous_button = nullptr;
    QToolButton* next_button = nullptr;
    QToolButton* case_button = nullptr;
    QToolButton* close_button = nullptr;

    static const QString MATCH_BACKGROUND;
    static const QString MATCH_FOREGROUND;
    static const QString CURRENT_BACKGROUND;
    static const QString CURRENT_FOREGROUND;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void search_from_field();
    void document_changed();
    void refresh_after_output();
    void step(int direction);
    void set_current(int index, bool bring_into_view);
    void bring_into_view(int position);
    void mark_visible();
    void place();
    bool field_key(QKeyEvent* event);
    Qt::CaseSensitivity sensitivity() const;

    FindTarget& target_;
    QPlainTextEdit* terminal_;
    TerminalFind find_;
    // The text the matches were last found for.
    QString searched_;
    int current_ = -1;
    // Follows the current match through changes of the document, so that new output does not
    // move the reader to another match.
    QTextCursor current_cursor_;
    QTextCharFormat match_format_;
    QTextCharFormat current_format_;
    // Output arrives in many small changes; the matches are found again once they are through.
    QTimer refresh_timer_;
};
