#include "terminal/find_bar.h"

#include "terminal/find_target.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextLayout>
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

FindBar::FindBar(FindTarget& target)
    : QFrame(target.text_view()), target_(target), terminal_(target.text_view()), find_(terminal_->document())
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

    match_format_.setBackground(QColor(MATCH_BACKGROUND));
    match_format_.setForeground(QColor(MATCH_FOREGROUND));
    current_format_.setBackground(QColor(CURRENT_BACKGROUND));
    current_format_.setForeground(QColor(CURRENT_FOREGROUND));

    connect(field, &QLineEdit::textChanged, this, &FindBar::search_from_field);
    connect(previous_button, &QToolButton::clicked, this, &FindBar::find_previous);
    connect(next_button, &QToolButton::clicked, this, &FindBar::find_next);
    connect(case_button, &QToolButton::toggled, this, &FindBar::search_from_field);
    connect(close_button, &QToolButton::clicked, this, &FindBar::close_bar);
    connect(terminal_->verticalScrollBar(), &QScrollBar::valueChanged, this, &FindBar::mark_visible);
    connect(terminal_->document(), &QTextDocument::contentsChanged, this, &FindBar::document_changed);
    refresh_timer_.setSingleShot(true);
    refresh_timer_.setInterval(0);
    connect(&refresh_timer_, &QTimer::timeout, this, &FindBar::refresh_after_output);
    field->installEventFilter(this);
    terminal_->installEventFilter(this);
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
    current_cursor_ = QTextCursor();
    searched_.clear();
    terminal_->setExtraSelections({});
    terminal_->setFocus();
}

void FindBar::find_next() { step(1); }

void FindBar::find_previous() { step(-1); }

QString FindBar::status_text() const
{
    if (field->text().isEmpty())
        return QString();
    return QString("%1 of %2").arg(current_ + 1).arg(find_.count());
}

int FindBar::current_position() const
{
    return current_ < 0 ? -1 : find_.starts()[static_cast<size_t>(current_)];
}

Qt::CaseSensitivity FindBar::sensitivity() const
{
    return case_button->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

void FindBar::search_from_field()
{
    // While the text is typed on or shortened, the current match stays as long as it still
    // matches; otherwise the search starts from the bottom of the view: the last match in view,
    // else the nearest above it.
    const QString needle = field->text();
    const bool refined = !searched_.isEmpty() && !needle.isEmpty()
        && (needle.startsWith(searched_, Qt::CaseInsensitive)
            || searched_.startsWith(needle, Qt::CaseInsensitive));
    const int anchor = current_cursor_.isNull() || !refined ? -1 : current_cursor_.selectionStart();
    searched_ = needle;
    find_.search(needle, sensitivity());
    int index = anchor < 0 ? -1 : find_.first_from(anchor);
    if (index >= 0 && find_.starts()[static_cast<size_t>(index)] != anchor)
        index = -1;
    if (index < 0) {
        const QPoint bottom(0, terminal_->viewport()->height() - 1);
        const QTextBlock last_shown = terminal_->cursorForPosition(bottom).block();
        index = find_.last_until(last_shown.position() + last_shown.length() - 1);
    }
    // Only matches below the view: the newest, as a reader of the latest output expects.
    if (index < 0 && find_.count() > 0)
        index = find_.count() - 1;
    set_current(index, true);
}

void FindBar::document_changed()
{
    find_.forget_text();
    if (isVisible())
        refresh_timer_.start();
}

void FindBar::refresh_after_output()
{
    if (!isVisible())
        return;
    // The current match is found again where its cursor was carried; the view is left alone, so
    // that a reader of the output is not pulled away from it.
    const int anchor = current_cursor_.isNull() ? 0 : current_cursor_.selectionStart();
    find_.search(field->text(), sensitivity());
    int index = find_.first_from(anchor);
    if (index < 0)
        index = find_.count() - 1;
    set_current(index, false);
}

void FindBar::step(int direction)
{
    const int count = find_.count();
    if (count == 0)
        return;
    const int index = current_ < 0 ? (direction > 0 ? 0 : count - 1)
                                   : (current_ + direction + count) % count;
    set_current(index, true);
}

void FindBar::set_current(int index, bool into_view)
{
    current_ = index;
    if (index < 0) {
        current_cursor_ = QTextCursor();
    } else {
        const int start = current_position();
        current_cursor_ = QTextCursor(terminal_->document());
        current_cursor_.setPosition(start);
        current_cursor_.setPosition(start + find_.length(), QTextCursor::KeepAnchor);
        if (into_view)
            bring_into_view(start);
    }
    status->setText(status_text());
    mark_visible();
}

void FindBar::bring_into_view(int position)
{
    QTextCursor at(terminal_->document());
    at.setPosition(position);
    const QTextBlock top = terminal_->cursorForPosition(QPoint(0, 0)).block();
    const QTextBlock bottom =
        terminal_->cursorForPosition(QPoint(0, terminal_->viewport()->height() - 1)).block();
    // Only a match near the view is measured: measuring a far one lays out every row between.
    if (position >= top.position() && position < bottom.position() + bottom.length()) {
        const QRect rect = terminal_->cursorRect(at);
        if (rect.top() >= 0 && rect.bottom() < terminal_->viewport()->height())
            return;
    }
    const QTextBlock block = at.block();
    int line = block.firstLineNumber();
    if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0)
        line += layout->lineForTextPosition(position - block.position()).lineNumber();
    const int shown = std::max(1, static_cast<int>(terminal_->viewport()->height()
                                                   / target_.row_height()));
    // The scroll bar of the view counts lines; the match lands in the middle of the view.
    terminal_->verticalScrollBar()->setValue(line - shown / 2);
}

void FindBar::mark_visible()
{
    QList<QTextEdit::ExtraSelection> marks;
    if (isVisible() && find_.count() > 0) {
        const QTextBlock top = terminal_->cursorForPosition(QPoint(0, 0)).block();
        const QTextBlock bottom =
            terminal_->cursorForPosition(QPoint(0, terminal_->viewport()->height() - 1)).block();
        const int end = bottom.position() + bottom.length();
        // Only the matches in view are marked: a mark is a cursor that every change of the
        // document has to move, and a common letter can occur tens of thousands of times.
        const std::vector<int>& starts = find_.starts();
        const int first = find_.first_from(top.position());
        for (int i = first; i >= 0 && i < find_.count() && starts[static_cast<size_t>(i)] < end;
             ++i) {
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(terminal_->document());
            mark.cursor.setPosition(starts[static_cast<size_t>(i)]);
            mark.cursor.setPosition(starts[static_cast<size_t>(i)] + find_.length(),
                                    QTextCursor::KeepAnchor);
            mark.format = i == current_ ? current_format_ : match_format_;
            marks.append(mark);
        }
    }
    if (!marks.isEmpty() || !terminal_->extraSelections().isEmpty())
        terminal_->setExtraSelections(marks);
}

void FindBar::place()
{
    const QScrollBar* bar = terminal_->verticalScrollBar();
    const int right = terminal_->width() - MARGIN - (bar->isVisible() ? bar->width() : 0);
    const QSize wanted = sizeHint();
    const int width = std::min(wanted.width(), std::max(0, right - MARGIN));
    setGeometry(right - width, MARGIN, width, wanted.height());
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == terminal_ && event->type() == QEvent::Resize && isVisible()) {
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
