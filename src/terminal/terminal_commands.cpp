// The terminal's own commands, which it takes from the keyboard instead of the shell: the find bar
// and the font size; and what the find bar asks of it.
#include "terminal/find_bar.h"
#include "terminal/ssh_terminal.h"

#include <QFontInfo>
#include <QScrollBar>

#include <algorithm>

SshTerminal::Command SshTerminal::command_for_key(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_F)
        return Command::FIND;
    // Shift may be held: on many keyboards "+", or even "0", is a shifted key.
    if ((held & ~Qt::ShiftModifier) != Qt::ControlModifier)
        return Command::NONE;
    switch (key) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return Command::LARGER_FONT;
    case Qt::Key_Minus:
        return Command::SMALLER_FONT;
    case Qt::Key_0:
        return Command::DEFAULT_FONT;
    default:
        return Command::NONE;
    }
}

bool SshTerminal::run_command(Command command)
{
    switch (command) {
    case Command::FIND:
        open_find();
        return true;
    case Command::LARGER_FONT:
        change_font_size(1);
        return true;
    case Command::SMALLER_FONT:
        change_font_size(-1);
        return true;
    case Command::DEFAULT_FONT:
        reset_font_size();
        return true;
    case Command::NONE:
        break;
    }
    return false;
}

void SshTerminal::open_find()
{
    if (!find_bar)
        find_bar = new FindBar(*this);
    find_bar->open();
}

int SshTerminal::font_pixels() const
{
    return QFontInfo(font()).pixelSize();
}

void SshTerminal::change_font_size(int steps)
{
    ensurePolished();
    if (default_font_pixels_ == 0)
        default_font_pixels_ = font_pixels();
    const int pixels = std::clamp(font_pixels() + steps, MIN_FONT_PIXELS, MAX_FONT_PIXELS);
    if (pixels != font_pixels())
        set_font_pixels(pixels);
}

void SshTerminal::reset_font_size()
{
    if (default_font_pixels_ != 0 && font_pixels() != default_font_pixels_)
        set_font_pixels(default_font_pixels_);
}

void SshTerminal::set_font_pixels(int pixels)
{
    // The window's style sheet names the terminal's font size, and a style sheet outranks
    // setFont; one of the terminal's own outranks the window's.
    setStyleSheet(pixels == default_font_pixels_ ? QString() : QString("#terminal{font-size:%1px;}").arg(pixels));
    update_metrics();
    fit_screen();
    render_screen();
    viewport()->update();
}

std::vector<FindMatch> SshTerminal::find_all(const QString& needle, Qt::CaseSensitivity sensitivity) const
{
    std::vector<FindMatch> matches;
    if (needle.isEmpty())
        return matches;
    const int length = needle.size();
    // A few hundred rows a hold of the lock, so that output fed meanwhile waits at most that
    // long; the search goes on from the next row's number, which stays with the row as the
    // history moves (rows that left the history meanwhile are passed over).
    constexpr int ROWS_PER_HOLD = 256;
    qint64 next = row_number(0);
    while (true) {
        const auto held = lock_screen();
        const int first = static_cast<int>(std::max<qint64>(0, next - row_number(0)));
        const int last = std::min(row_count(), first + ROWS_PER_HOLD);
        if (first >= last)
            break;
        for (int row = first; row < last; ++row) {
            const RowText line = text_of_row(row);
            // Matches do not overlap, as a reader counts them: "aa" occurs twice in "aaaa".
            for (int at = line.text.indexOf(needle, 0, sensitivity); at >= 0;
                 at = line.text.indexOf(needle, at + length, sensitivity)) {
                FindMatch match;
                match.row = row_number(row);
                match.start = at;
                match.length = length;
                match.column = line.columns[static_cast<size_t>(at)];
                const int end = at + length < line.text.size() ? line.columns[static_cast<size_t>(at + length)]
                                                              : line.end_column;
                match.columns = std::max(1, end - match.column);
                matches.push_back(match);
            }
        }
        next = row_number(last);
    }
    return matches;
}

std::pair<qint64, qint64> SshTerminal::rows_in_view() const
{
    const auto held = lock_screen();
    const int top = verticalScrollBar()->value();
    const int last = std::min(row_count(), top + rows_in_viewport()) - 1;
    return {row_number(top), row_number(std::max(top, last))};
}

void SshTerminal::show_row(qint64 number)
{
    const int row = row_of_number(number);
    if (row < 0)
        return;
    const int top = verticalScrollBar()->value();
    const int shown = rows_in_viewport();
    if (row >= top && row < top + shown)
        return;
    // The match lands in the middle of the view.
    verticalScrollBar()->setValue(row - shown / 2);
}

void SshTerminal::set_find_marks(const std::vector<FindMatch>& marks, int current)
{
    if (marks.empty() && marks_.empty())
        return;
    marks_ = marks;
    current_mark_ = current;
    viewport()->update();
}
