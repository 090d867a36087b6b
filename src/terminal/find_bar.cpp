#include "terminal/find_bar.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>

namespace {

// The colours of the window's menus, so that the bar reads as part of the frame and not of the
// shell's output; the field and buttons are kept small so that the bar covers little of it.
const char* const STYLE_SHEET =
    "#terminalFind{background:#102f41;border:1px solid #2d596f;border-radius:6px;}"
    "#terminalFind QLineEdit{padding:3px 6px;border-radius:4px;}"
    "#terminalFind QLabel{background:transparent;color:#9ec2d3;padding:0 4px;}"
    "#terminalFind QToolButton{background:transparent;color:#e3edf4;border:1px solid transparent;"
    "border-radius:4px;padding:2px 6px;}"
    "#terminalFind QToolButton:hover{background:#17617d;}"
    "#terminalFind QToolButton:checked{background:#10506b;border-color:#13b7c8;}";

// Room between the bar and the terminal's edges.
constexpr int MARGIN = 8;
constexpr int FIELD_WIDTH = 200;
// Output keeps coming while the bar is open: the matches are found again at most this often.
constexpr int REFRESH_MS = 100;

QToolButton* make_button(const QString& text, const QString& tip)
{
    auto* button = new QToolButton;
    button->setText(text);
    button->setToolTip(tip);
    // The field keeps the keyboard while the buttons are clicked.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

const QString FindBar::MATCH_BACKGROUND = QStringLiteral("#6b5518");
const QString FindBar::MATCH_FOREGROUND = QStringLiteral("#ffffff");
const QString FindBar::CURRENT_BACKGROUND = QStringLiteral("#ffe07a");
const QString FindBar::CURRENT_FOREGROUND = QStringLiteral("#020b11");

FindBar::FindBar(FindTarget& target) : QFrame(target.find_view()), target_(target), view_(target.find_view())
{
    setObjectName("terminalFind");
    setStyleSheet(STYLE_SHEET);
    field = new QLineEdit;
    field->setPlaceholderText("Find");
    field->setFixedWidth(FIELD_WIDTH);
    status = new QLabel;
    status->setMinimumWidth(status->fontMetrics().horizontalAdvance("0000 of 0000") + 8);
    status->setAlignment(Qt::AlignCenter);
    previous_button = make_button(QStringLiteral("\u2191"), "Previous match, further up (Enter)");
    next_button = make_button(QStringLiteral("\u2193"), "Next match, further down (Shift+Enter)");
    case_button = make_button("Aa", "Match case");
    case_button->setCheckable(true);
    close_button = make_button(QStringLiteral("\u00d7"), "Close (Escape)");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 4, 4);
    row->setSpacing(2);
    for (QWidget* part : {static_cast<QWidget*>(field), static_cast<QWidget*>(status),
                          static_cast<QWidget*>(previous_button), static_cast<QWidget*>(next_button),
                          static_cast<QWidget*>(case_button), static_cast<QWidget*>(close_button)})
        row->addWidget(part);

    connect(field, &QLineEdit::textChanged, this, &FindBar::search_from_field);
    connect(previous_button, &QToolButton::clicked, this, &FindBar::find_previous);
    connect(next_button, &QToolButton::clicked, this, &FindBar::find_next);
    connect(case_button, &QToolButton::toggled, this, &FindBar::search_from_field);
    connect(close_button, &QToolButton::clicked, this, &FindBar::close_bar);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(view_))
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &FindBar::mark_visible);
    refresh_timer_.setSingleShot(true);
    refresh_timer_.setInterval(REFRESH_MS);
    connect(&refresh_timer_, &QTimer::timeout, this, &FindBar::refresh_after_output);
    field->installEventFilter(this);
    view_->installEventFilter(this);
    hide();
}

void FindBar::open()
{
    place();
    show();
    raise();
    field->setFocus();
    field->selectAll();
    search_from_field();
}

void FindBar::close_bar()
{
    hide();
    refresh_timer_.stop();
    current_ = -1;
    searched_.clear();
    matches_.clear();
    target_.set_find_marks({}, -1);
    view_->setFocus();
}

void FindBar::find_next() { step(1); }

void FindBar::find_previous() { step(-1); }

void FindBar::output_changed()
{
    if (isVisible() && !refresh_timer_.isActive())
        refresh_timer_.start();
}

QString FindBar::status_text() const
{
    if (field->text().isEmpty())
        return QString();
    return QString("%1 of %2").arg(current_ + 1).arg(match_count());
}

FindMatch FindBar::current_location() const
{
    return current_ < 0 ? FindMatch() : matches_[static_cast<size_t>(current_)];
}

Qt::CaseSensitivity FindBar::sensitivity() const
{
    return case_button->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

int FindBar::first_from(const FindMatch& from) const
{
    const auto found = std::lower_bound(matches_.begin(), matches_.end(), from);
    return found == matches_.end() ? -1 : static_cast<int>(found - matches_.begin());
}

void FindBar::search_from_field()
{
    // While the text is typed on or shortened, the current match stays as long as it still
    // matches; otherwise the search starts from the bottom of the view: the last match in view,
    // else the nearest above it, else the newest.
    const QString needle = field->text();
    const bool refined = !searched_.isEmpty() && !needle.isEmpty()
        && (needle.startsWith(searched_, Qt::CaseInsensitive) || searched_.startsWith(needle, Qt::CaseInsensitive));
    const bool had_current = refined && current_ >= 0;
    const FindMatch anchor = current_location();
    searched_ = needle;
    matches_ = needle.isEmpty() ? std::vector<FindMatch>() : target_.find_all(needle, sensitivity());
    int index = had_current ? first_from(anchor) : -1;
    if (index >= 0 && !(matches_[static_cast<size_t>(index)] == anchor))
        index = -1;
    if (index < 0) {
        const qint64 last_in_view = target_.rows_in_view().second;
        const auto below = std::upper_bound(matches_.begin(), matches_.end(), last_in_view,
                                            [](qint64 row, const FindMatch& m) { return row < m.row; });
        index = static_cast<int>(below - matches_.begin()) - 1;
    }
    if (index < 0 && !matches_.empty())
        index = match_count() - 1;
    set_current(index, true);
}

void FindBar::refresh_after_output()
{
    if (!isVisible())
        return;
    // The current match is found again where it was; the view is left alone, so that a reader of
    // the output is not pulled away from it.
    const FindMatch anchor = current_location();
    const bool had_current = current_ >= 0;
    matches_ = target_.find_all(field->text(), sensitivity());
    int index = had_current ? first_from(anchor) : -1;
    if (index < 0)
        index = match_count() - 1;
    set_current(index, false);
}

void FindBar::step(int direction)
{
    const int count = match_count();
    if (count == 0)
        return;
    const int index = current_ < 0 ? (direction > 0 ? 0 : count - 1) : (current_ + direction + count) % count;
    set_current(index, true);
}

void FindBar::set_current(int index, bool into_view)
{
    current_ = index;
    if (index >= 0 && into_view)
        target_.show_row(matches_[static_cast<size_t>(index)].row);
    status->setText(status_text());
    mark_visible();
}

void FindBar::mark_visible()
{
    std::vector<FindMatch> marks;
    int current = -1;
    if (isVisible() && !matches_.empty()) {
        // Only the matches in view are marked: a common letter can occur tens of thousands of times.
        const auto [first, last] = target_.rows_in_view();
        FindMatch from;
        from.row = first;
        const int begin = first_from(from);
        for (int i = begin; begin >= 0 && i < match_count(); ++i) {
            const FindMatch& match = matches_[static_cast<size_t>(i)];
            if (match.row > last)
                break;
            if (i == current_)
                current = static_cast<int>(marks.size());
            marks.push_back(match);
        }
    }
    target_.set_find_marks(marks, current);
}

void FindBar::place()
{
    int right = view_->width() - MARGIN;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(view_)) {
        if (area->verticalScrollBar()->isVisible())
            right -= area->verticalScrollBar()->width();
    }
    const QSize wanted = sizeHint();
    const int width = std::min(wanted.width(), std::max(0, right - MARGIN));
    setGeometry(right - width, MARGIN, width, wanted.height());
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && event->type() == QEvent::Resize && isVisible()) {
        place();
        mark_visible();
    }
    if (watched != field)
        return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // The terminal's own shortcuts would send Up, Tab or a paste to the shell while the
        // field has the keyboard: the field keeps those keys.
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift+Tab arrives as Backtab, which shortcuts know as Shift+Tab.
        const int code = key->key() == Qt::Key_Backtab ? int(Qt::Key_Tab) : key->key();
        const QKeySequence pressed(int(key->modifiers() & ~Qt::KeypadModifier) | code);
        for (const QShortcut* shortcut : target_.terminal_shortcuts()) {
            if (shortcut->key() == pressed) {
                event->accept();
                return true;
            }
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress)
        return field_key(static_cast<QKeyEvent*>(event));
    return false;
}

bool FindBar::field_key(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The search starts at the newest match; Enter goes on up into the history.
        if (event->modifiers() & Qt::ShiftModifier)
            find_next();
        else
            find_previous();
        return true;
    case Qt::Key_Escape:
        close_bar();
        return true;
    default:
        return false;
    }
}

void FindBar::keyPressEvent(QKeyEvent* event)
{
    // What the field leaves alone stops here instead of going on to the terminal, which would send
    // it to the shell; the terminal's find and font keys still work.
    target_.run_key_command(event->key(), event->modifiers());
    event->accept();
}
