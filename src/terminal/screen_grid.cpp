#include "terminal/screen_grid.h"

#include <algorithm>
#include <type_traits>

static_assert(std::is_trivially_copyable<GridCell>::value, "rows of cells are copied as plain memory");

namespace {

const char* const COLOR_NAMES[16] = {
    "black", "red", "green", "brown", "blue", "magenta", "cyan", "white",
    "brightblack", "brightred", "brightgreen", "brightbrown",
    "brightblue", "brightmagenta", "brightcyan", "brightwhite",
};

// Distinct characters with combining marks are kept once each; a stream that keeps inventing
// new ones gets their base characters only once the table is full.
constexpr size_t MAX_CLUSTERS = 1 << 16;
constexpr size_t MAX_CLUSTER_LENGTH = 16;

// A code point the document would not show as one character in one place: controls, the
// separators that start a new block or line, the object placeholder, surrogate halves and
// the non-characters the document reserves for frames.
char32_t shown_code_point(uint32_t cp)
{
    const bool control = cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
    const bool breaks_layout = cp == 0x2028 || cp == 0x2029 || cp == 0xfffc || cp == 0xfdd0
        || cp == 0xfdd1 || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff;
    return control || breaks_layout ? 0xfffd : cp;
}

void append_code_point(QString& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.append(QChar(static_cast<ushort>(cp)));
    } else {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    }
}

}  // namespace

QString grid::color_text(uint32_t packed)
{
    if (packed == DEFAULT_COLOR)
        return QStringLiteral("default");
    if ((packed & 0xff000000u) == NAMED_COLOR)
        return QLatin1String(COLOR_NAMES[packed & 0x0f]);
    return QStringLiteral("%1").arg(packed & 0xffffffu, 6, 16, QLatin1Char('0'));
}

ScreenGrid::ScreenGrid(int columns, int lines, int history_limit)
    : columns_(columns), lines_(lines), history_limit_(history_limit)
{
    primary_.resize(lines_);
    for (GridRow& row : primary_)
        clear_row(row, GridCell());
}

const GridRow& ScreenGrid::row(int index) const
{
    const int history = history_size();
    return index < history ? history_[index] : active()[index - history];
}

int ScreenGrid::last_used(const GridRow& row, bool flip)
{
    int col = static_cast<int>(row.cells.size()) - 1;
    while (col >= 0 && is_blank(row.cells[col], flip))
        --col;
    return col;
}

void ScreenGrid::append_text(QString& out, const GridCell& cell) const
{
    if (cell.ch == grid::CONTINUATION)
        return;
    if (cell.ch & grid::CLUSTER) {
        for (char32_t cp : clusters_[cell.ch & ~grid::CLUSTER])
            append_code_point(out, cp);
        return;
    }
    append_code_point(out, cell.ch);
}

void ScreenGrid::set_pen_color(bool foreground, uint32_t packed)
{
    (foreground ? pen_.fg : pen_.bg) = packed;
}

void ScreenGrid::set_pen_attribute(grid::Attribute attribute, bool on)
{
    pen_.attrs = on ? (pen_.attrs | attribute) : (pen_.attrs & ~attribute);
}

void ScreenGrid::put_glyph(int row, int col, const uint32_t* chars, int width, bool protect)
{
    if (row < 0 || row >= lines_ || col < 0 || col >= columns_)
        return;
    GridRow& target = active()[row];
    std::vector<GridCell>& cells = target.cells;
    const bool wide = width == 2 && col + 1 < columns_;
    dissolve_wide(cells, col);
    if (wide)
        dissolve_wide(cells, col + 1);
    GridCell cell = pen_;
    cell.attrs = static_cast<uint16_t>((pen_.attrs & grid::SHOWN) | (protect ? grid::PROTECTED : 0));
    cell.ch = encode(chars);
    if (wide) {
        GridCell right = cell;
        right.ch = grid::CONTINUATION;
        cells[col + 1] = right;
        cell.attrs |= grid::WIDE;
    }
    cells[col] = cell;
    touch(target);
}

void ScreenGrid::erase(const GridRect& rect, bool selective)
{
    const int first_col = std::max(0, rect.start_col);
    const int end_col = std::min(columns_, rect.end_col);
    if (first_col >= end_col)
        return;
    const GridCell fill = erased_cell();
    for (int y = std::max(0, rect.start_row); y < std::min(lines_, rect.end_row); ++y) {
        GridRow& target = active()[y];
        std::vector<GridCell>& cells = target.cells;
        dissolve_wide(cells, first_col);
        dissolve_wide(cells, end_col - 1);
        for (int x = first_col; x < end_col; ++x) {
            if (!(selective && (cells[x].attrs & grid::PROTECTED)))
                cells[x] = fill;
        }
        touch(target);
    }
}

bool ScreenGrid::scroll(const GridRect& rect, int downward, int rightward)
{
    if (rightward != 0 || rect.start_col > 0 || rect.end_col < columns_)
        return false;
    const int top = std::max(0, rect.start_row);
    const int bottom = std::min(lines_, rect.end_row);
    if (top >= bottom || downward == 0)
        return true;
    const int count = std::min(std::abs(downward), bottom - top);
    std::vector<GridRow>& rows = active();
    const GridCell fill = erased_cell();
    if (downward > 0) {
        // Like xterm, rows leaving the top of the primary screen go to the history even when the
        // scroll region ends above the bottom line.
        const bool keep = top == 0 && !alternate_active_;
        for (int i = 0; i < count; ++i) {
            if (keep)
                push_history(std::move(rows[top + i]));
        }
        std::rotate(rows.begin() + top, rows.begin() + top + count, rows.begin() + bottom);
        for (int y = bottom - count; y < bottom; ++y)
            clear_row(rows[y], fill);
    } else {
        std::rotate(rows.begin() + top, rows.begin() + bottom - count, rows.begin() + bottom);
        for (int y = top; y < top + count; ++y)
            clear_row(rows[y], fill);
    }
    return true;
}

void ScreenGrid::move(const GridRect& dest, const GridRect& src)
{
    std::vector<GridRow>& rows = active();
    const int height = dest.end_row - dest.start_row;
    const int width = dest.end_col - dest.start_col;
    const auto inside = [this](const GridRect& r) {
        return r.start_row >= 0 && r.end_row <= lines_ && r.start_col >= 0 && r.end_col <= columns_;
    };
    // The parser state asks for odd rectangles when its cursor stands beyond the right edge.
    if (height <= 0 || width <= 0 || !inside(dest) || !inside(src)
        || src.end_row - src.start_row != height || src.end_col - src.start_col != width)
        return;
    const bool forward = dest.start_row <= src.start_row;
    for (int i = 0; i < height; ++i) {
        const int offset = forward ? i : height - 1 - i;
        GridRow& to = rows[dest.start_row + offset];
        const GridRow& from = rows[src.start_row + offset];
        // The span is taken before anything changes: inserting or deleting characters moves it
        // within its own row. A character wholly inside it moves whole; one that an edge of the
        // span cuts travels as a space.
        const auto first = from.cells.begin() + src.start_col;
        moving_.assign(first, first + width);
        detach_half(moving_.front(), moving_.front().ch == grid::CONTINUATION);
        detach_half(moving_.back(), (moving_.back().attrs & grid::WIDE) != 0);
        // A character that stands across an edge of the destination loses the half outside it.
        dissolve_wide(to.cells, dest.start_col);
        dissolve_wide(to.cells, dest.end_col - 1);
        std::copy(moving_.begin(), moving_.end(), to.cells.begin() + dest.start_col);
        touch(to);
    }
}

void ScreenGrid::set_alternate(bool on)
{
    if (on == alternate_active_)
        return;
    if (on && alternate_.size() != primary_.size()) {
        alternate_.resize(primary_.size());
        for (GridRow& row : alternate_)
            clear_row(row, GridCell());
    }
    alternate_active_ = on;
    // The rows shown now are other objects: the versions already say so.
}

void ScreenGrid::set_reverse_video(bool on)
{
    if (on == reverse_video_)
        return;
    reverse_video_ = on;
    for (std::vector<GridRow>* rows : {&primary_, &alternate_}) {
        for (GridRow& row : *rows)
            touch(row);
    }
}

int ScreenGrid::resize(int lines, int columns, int cursor_row)
{
    if (columns != columns_) {
        for (std::vector<GridRow>* rows : {&primary_, &alternate_}) {
            for (GridRow& row : *rows)
                fit_row(row, columns);
        }
        columns_ = columns;
    }
    int moved = 0;
    if (lines != lines_) {
        // The history belongs to the primary screen: only while it is shown does a resize move rows
        // between the two.
        if (alternate_active_) {
            resize_plain(alternate_, lines);
            resize_plain(primary_, lines);
        } else {
            moved = resize_with_history(lines, cursor_row);
            if (!alternate_.empty())
                resize_plain(alternate_, lines);
        }
        lines_ = lines;
    }
    return moved;
}

GridCell ScreenGrid::erased_cell() const
{
    // Erasing paints with the background colour only, as xterm does.
    GridCell cell;
    cell.bg = pen_.bg;
    return cell;
}

void ScreenGrid::clear_row(GridRow& row, const GridCell& fill)
{
    if (row.cells.empty())
        row.cells.swap(spare_);
    row.cells.assign(static_cast<size_t>(columns_), fill);
    touch(row);
}

void ScreenGrid::push_history(GridRow&& row)
{
    if (reverse_video_) {
        // The history keeps rows as they looked when they left the screen.
        for (GridCell& cell : row.cells)
            cell.attrs ^= grid::REVERSE;
        touch(row);
    }
    history_.push_back(std::move(row));
    if (static_cast<int>(history_.size()) > history_limit_) {
        spare_ = std::move(history_.front().cells);
        history_.pop_front();
    }
}

void ScreenGrid::dissolve_wide(std::vector<GridCell>& cells, int col) const
{
    // Column col is about to change: the other half of a two-column character there becomes a
    // plain space, so that no half character is left behind to shift the rest of the row. Only a
    // true pair counts: a cell that a move has just copied over is no half of the old character.
    const int size = static_cast<int>(cells.size());
    if (col < 0 || col >= size)
        return;
    if (cells[col].ch == grid::CONTINUATION && col > 0 && (cells[col - 1].attrs & grid::WIDE))
        detach_half(cells[col - 1], true);
    if ((cells[col].attrs & grid::WIDE) && col + 1 < size && cells[col + 1].ch == grid::CONTINUATION) {
        detach_half(cells[col + 1], true);
        cells[col].attrs &= ~grid::WIDE;
    }
}

void ScreenGrid::detach_half(GridCell& cell, bool cut)
{
    if (!cut)
        return;
    cell.ch = U' ';
    cell.attrs &= ~grid::WIDE;
}

void ScreenGrid::repair_wide(std::vector<GridCell>& cells, int col) const
{
    const int size = static_cast<int>(cells.size());
    if (col < 0 || col >= size)
        return;
    GridCell& cell = cells[col];
    const bool orphan_right =
        cell.ch == grid::CONTINUATION && (col == 0 || !(cells[col - 1].attrs & grid::WIDE));
    const bool orphan_left =
        (cell.attrs & grid::WIDE) && (col + 1 >= size || cells[col + 1].ch != grid::CONTINUATION);
    if (orphan_right || orphan_left) {
        cell.ch = U' ';
        cell.attrs &= ~grid::WIDE;
    }
}

void ScreenGrid::fit_row(GridRow& row, int columns)
{
    row.cells.resize(static_cast<size_t>(columns), GridCell());
    if (columns > 0)
        repair_wide(row.cells, columns - 1);
    touch(row);
}

int ScreenGrid::resize_with_history(int lines, int cursor_row)
{
    if (lines < lines_) {
        // Rows that no longer fit leave at the top into the history, as far as needed to keep what
        // is written below the cursor, but never the cursor's own row: the parser state moves the
        // cursor up by as many rows and must not be sent above the screen.
        const int cursor = std::max(0, std::min(cursor_row, lines_ - 1));
        int lowest = cursor;
        for (int y = lines_ - 1; y > lowest; --y) {
            if (last_used(primary_[y], reverse_video_) >= 0) {
                lowest = y;
                break;
            }
        }
        const int leaving = std::min(std::max(0, lowest + 1 - lines), cursor);
        for (int i = 0; i < leaving; ++i)
            push_history(std::move(primary_[i]));
        primary_.erase(primary_.begin(), primary_.begin() + leaving);
        primary_.resize(lines);
        return -leaving;
    }
    // Rows come back from the history to fill the top, the rest is blank at the bottom.
    const int returning = std::min(lines - lines_, history_size());
    std::vector<GridRow> rows;
    rows.reserve(lines);
    for (int i = history_size() - returning; i < history_size(); ++i) {
        GridRow back = std::move(history_[i]);
        if (reverse_video_) {
            for (GridCell& cell : back.cells)
                cell.attrs ^= grid::REVERSE;
        }
        fit_row(back, columns_);
        rows.push_back(std::move(back));
    }
    history_.erase(history_.end() - returning, history_.end());
    for (GridRow& row : primary_)
        rows.push_back(std::move(row));
    primary_ = std::move(rows);
    const int added = lines - static_cast<int>(primary_.size());
    for (int i = 0; i < added; ++i) {
        primary_.emplace_back();
        clear_row(primary_.back(), GridCell());
    }
    return returning;
}

void ScreenGrid::resize_plain(std::vector<GridRow>& rows, int lines)
{
    const int old_size = static_cast<int>(rows.size());
    rows.resize(lines);
    for (int y = old_size; y < lines; ++y)
        clear_row(rows[y], GridCell());
}

char32_t ScreenGrid::encode(const uint32_t* chars)
{
    if (chars[0] == 0 || chars[1] == 0)
        return shown_code_point(chars[0] == 0 ? U' ' : chars[0]);
    std::u32string cluster;
    for (size_t i = 0; chars[i] != 0 && i < MAX_CLUSTER_LENGTH; ++i)
        cluster.push_back(shown_code_point(chars[i]));
    const auto found = cluster_ids_.find(cluster);
    if (found != cluster_ids_.end())
        return grid::CLUSTER | found->second;
    if (clusters_.size() >= MAX_CLUSTERS)
        return cluster[0];
    const auto id = static_cast<uint32_t>(clusters_.size());
    clusters_.push_back(cluster);
    cluster_ids_.emplace(std::move(cluster), id);
    return grid::CLUSTER | id;
}
