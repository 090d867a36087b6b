// The selection of SshTerminal: made with the mouse by character, word or line, kept by row
// number so that it stays on its text while output scrolls it, and copied as text.
#include "terminal/ssh_terminal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace {

// Characters that belong to a word for a double-click, besides letters and digits: those of
// paths, URLs, addresses and options, as terminals select them.
bool word_character(QChar c)
{
    return c.isLetterOrNumber() || QStringLiteral("_-.,/~:@%+=?&#").contains(c);
}

}  // namespace

SshTerminal::Place SshTerminal::place_at(const QPoint& point) const
{
    const auto held = lock_screen();
    const int row = std::clamp(row_at(point.y()), 0, std::max(0, row_count() - 1));
    const int columns = screen ? screen->columns() : 1;
    // A click on the right half of a character counts from the next column, as text editors do.
    const int column = std::clamp((point.x() - MARGIN + cell_width_ / 2) / cell_width_, 0, columns);
    return Place{row_number(row), column};
}

bool SshTerminal::has_selection() const
{
    const auto [from, to] = selection_bounds();
    return has_selection_ && from < to;
}

std::pair<SshTerminal::Place, SshTerminal::Place> SshTerminal::selection_bounds() const
{
    Place from = std::min(anchor_, extent_);
    Place to = std::max(anchor_, extent_);
    if (selection_unit_ == SelectionUnit::LINE) {
        from.column = 0;
        to = Place{to.row + 1, 0};
    } else if (selection_unit_ == SelectionUnit::WORD && screen) {
        // Out to the ends of the words the selection starts and ends in.
        const int from_row = row_of_number(from.row);
        const int to_row = row_of_number(to.row);
        if (from_row >= 0) {
            const RowText line = text_of_row(from_row);
            while (from.column > 0 && word_character(line.at_column(from.column - 1)))
                --from.column;
        }
        if (to_row >= 0) {
            const RowText line = text_of_row(to_row);
            while (word_character(line.at_column(to.column)))
                ++to.column;
        }
    }
    return {from, to};
}

bool SshTerminal::selected(const Place& place) const
{
    const auto [from, to] = selection_bounds();
    return !(place < from) && place < to;
}

void SshTerminal::start_selection(const Place& place, SelectionUnit unit)
{
    anchor_ = place;
    extent_ = place;
    selection_unit_ = unit;
    has_selection_ = unit != SelectionUnit::CHARACTER;
    selecting_ = true;
    viewport()->update();
}

void SshTerminal::extend_selection(const Place& place)
{
    if (place == extent_)
        return;
    extent_ = place;
    has_selection_ = true;
    viewport()->update();
}

void SshTerminal::offer_selection()
{
    // On X11 what is selected is the primary selection, which the middle button pastes anywhere.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && has_selection())
        clipboard->setText(selected_text(), QClipboard::Selection);
}

void SshTerminal::clear_selection()
{
    if (!has_selection_)
        return;
    has_selection_ = false;
    selecting_ = false;
    viewport()->update();
}

void SshTerminal::select_all()
{
    const auto held = lock_screen();
    anchor_ = Place{row_number(0), 0};
    extent_ = Place{row_number(std::max(0, row_count() - 1)), screen ? screen->columns() : 1 << 20};
    selection_unit_ = SelectionUnit::CHARACTER;
    has_selection_ = true;
    viewport()->update();
}

QString SshTerminal::text_between(const Place& from, const Place& to) const
{
    // Rows that wrapped into the next one join it without a line end; the blanks after the last
    // character of a row are not copied.
    const auto held = lock_screen();
    QString text;
    for (qint64 number = std::max(from.row, row_number(0)); number <= to.row; ++number) {
        const int row = row_of_number(number);
        if (row < 0)
            break;
        const RowText line = text_of_row(row);
        const int start = number == from.row ? from.column : 0;
        const int end = number == to.row ? to.column : std::numeric_limits<int>::max();
        for (int i = 0; i < line.text.size(); ++i) {
            const int column = line.columns[static_cast<size_t>(i)];
            if (column >= start && column < end)
                text += line.text[i];
        }
        if (number != to.row && !line.wrapped)
            text += QLatin1Char('\n');
    }
    return text;
}

QString SshTerminal::selected_text() const
{
    if (!has_selection())
        return QString();
    const auto [from, to] = selection_bounds();
    return text_between(from, to);
}

void SshTerminal::copy()
{
    if (has_selection())
        QGuiApplication::clipboard()->setText(selected_text());
}
