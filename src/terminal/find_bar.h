#pragma once

#include "terminal/find_target.h"

#include <QFrame>
#include <QTimer>

#include <vector>

class QLabel;
class QLineEdit;
class QToolButton;

// The small find bar over a terminal: finds a text in the history and on the screen, marks every
// match in view, brings the current one into view and says which one of how many it is. It
// starts at the newest match; Enter goes up through the older ones, Shift+Enter down.
class FindBar : public QFrame {
    Q_OBJECT
public:
    // Lies over the terminal's top right corner, as its child; hidden until opened.
    explicit FindBar(FindTarget& target);

    // Shows the bar with the field focused and its text selected, and finds that text again.
    void open();
    // Hides the bar, takes the marks away and gives the focus back to the terminal.
    void close_bar();
    // Down to the next newer match, and up to the older one.
    void find_next();
    void find_previous();
    // The terminal's rows changed: the matches are found again once the output is through.
    void output_changed();

    // "n of m" while the field holds a text, else empty.
    QString status_text() const;
    int match_count() const { return static_cast<int>(matches_.size()); }
    // The index of the current match, or -1.
    int current_match() const { return current_; }
    // The current match; only meaningful while current_match() is not -1.
    FindMatch current_location() const;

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
    void refresh_after_output();
    void step(int direction);
    void set_current(int index, bool bring_into_view);
    void mark_visible();
    void place();
    bool field_key(QKeyEvent* event);
    Qt::CaseSensitivity sensitivity() const;
    // The first match at or after `from`, or -1.
    int first_from(const FindMatch& from) const;

    FindTarget& target_;
    QWidget* view_;
    std::vector<FindMatch> matches_;
    // The text the matches were last found for.
    QString searched_;
    int current_ = -1;
    // Output arrives in many small pieces; the matches are found again once they are through.
    QTimer refresh_timer_;
};
