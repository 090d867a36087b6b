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

// A code point that would not show as one character in its cell: controls, the line and
// paragraph separators, the object placeholder, surrogate halves and non-characters.
char32_t shown_code_point(char32_t cp)
{
    const bool control = cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
    const bool noncharacter = (cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe;
    const bool breaks_layout = cp == 0x2028 || cp == 0x2029 || cp == 0xfffc
        || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff;
    return control || noncharacter || breaks_layout ? 0xfffd : cp;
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
    : columns_(columns), lines_(lines), history_(history_limit)
{
    primary_.resize(lines_);
    for (GridRow& row : primary_)
        clear_row(row, GridCell());
}

uint64_t ScreenGrid::row_version(int index) const
{
    const int history = history_size();
    return index < history ? history_.at(index).version() : active_row(index - history).version;
}

void ScreenGrid::copy_row(int index, GridRow& out) const
{
    const int history = history_size();
    if (index < history) {
        history_.at(index).load(out, columns_);
        return;
    }
    const GridRow& row = active_row(index - history);
    out.cells.assign(row.cells.begin(), row.cells.end());
    out.version = row.version;
    out.used = row.used;
    out.wrapped = row.wrapped;
}

int ScreenGrid::last_used(const GridRow& row, bool flip)
{
    int col = flip ? static_cast<int>(row.cells.size()) - 1
                   : std::min<int>(row.used, static_cast<int>(row.cells.size())) - 1;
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

std::u32string ScreenGrid::code_points(const GridCell& cell) const
{
    if (cell.ch == grid::CONTINUATION)
        return std::u32string();
    if (cell.ch & grid::CLUSTER)
        return clusters_[cell.ch & ~grid::CLUSTER];
    return std::u32string(1, cell.ch);
}

void ScreenGrid::put_glyph(int row, int col, char32_t ch, int width, bool protect)
{
    if (row < 0 || row >= lines_ || col < 0 || col >= columns_)
        return;
    GridRow& target = active_row(row);
    std::vector<GridCell>& cells = target.cells;
    const bool wide = width == 2 && col + 1 < columns_;
    dissolve_wide(cells, col);
    if (wide)
        dissolve_wide(cells, col + 1);
    GridCell cell = pen_;
    cell.attrs = static_cast<uint16_t>((pen_.attrs & grid::SHOWN) | (protect ? grid::PROTECTED : 0));
    cell.ch = shown_code_point(ch);
    if (wide) {
        GridCell right = cell;
        right.ch = grid::CONTINUATION;
        cells[col + 1] = right;
        cell.attrs |= grid::WIDE;
    }
    cells[col] = cell;
    target.used = std::max(target.used, col + (wide ? 2 : 1));
    touch(target);
}

int ScreenGrid::put_ascii(int row, int col, const unsigned char* text, int count, bool protect,
                          const char32_t* map)
{
    if (row < 0 || row >= lines_ || col < 0 || col >= columns_)
        return 0;
    GridRow& target = active_row(row);
    std::vector<GridCell>& cells = target.cells;
    const int written = std::min(count, columns_ - col);
    // Only characters cut at the ends of the span leave a half behind.
    dissolve_wide(cells, col);
    dissolve_wide(cells, col + written - 1);
    GridCell cell = pen_;
    cell.attrs = static_cast<uint16_t>((pen_.attrs & grid::SHOWN) | (protect ? grid::PROTECTED : 0));
    GridCell* out = cells.data() + col;
    if (map) {
        for (int i = 0; i < written; ++i) {
            cell.ch = map[text[i]];
            out[i] = cell;
        }
    } else {
        for (int i = 0; i < written; ++i) {
            cell.ch = text[i];
            out[i] = cell;
        }
    }
    target.used = std::max(target.used, col + written);
    touch(target);
    return written;
}

void ScreenGrid::join_mark(int row, int col, char32_t mark)
{
    if (row < 0 || row >= lines_ || col < 0 || col >= columns_)
        return;
    GridRow& target = active_row(row);
    GridCell& cell = target.cells[col];
    if (cell.ch == grid::CONTINUATION)
        return;
    std::u32string cluster = code_points(cell);
    if (cluster.size() >= MAX_CLUSTER_LENGTH)
        return;
    cluster.push_back(shown_code_point(mark));
    cell.ch = encode(cluster);
    target.used = std::max(target.used, col + 1);
    touch(target);
}

void ScreenGrid::erase(const GridRect& rect, bool selective)
{
    const int first_col = std::max(0, rect.start_col);
    const int end_col = std::min(columns_, rect.end_col);
    if (first_col >= end_col)
        return;
    const GridCell fill = erased_cell();
    const bool blank_fill = is_blank(fill, false);
    for (int y = std::max(0, rect.start_row); y < std::min(lines_, rect.end_row); ++y) {
        GridRow& target = active_row(y);
        std::vector<GridCell>& cells = target.cells;
        dissolve_wide(cells, first_col);
        dissolve_wide(cells, end_col - 1);
        // Blank cells past the used ones are blank already.
        const int last = blank_fill && !selective ? std::min(end_col, target.used) : end_col;
        for (int x = first_col; x < last; ++x) {
            if (!(selective && (cells[x].attrs & grid::PROTECTED)))
                cells[x] = fill;
        }
        if (!blank_fill)
            target.used = std::max(target.used, end_col);
        else if (!selective && end_col >= target.used)
            target.used = std::min(target.used, first_col);
        if (first_col == 0 && end_col == columns_ && !selective)
            target.wrapped = false;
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
    scroll_rows(top, bottom, count, downward > 0);
    return true;
}

void ScreenGrid::scroll_rows(int top, int bottom, int count, bool up)
{
    std::vector<GridRow>& rows = alternate_active_ ? alternate_ : primary_;
    int& ring_top = alternate_active_ ? alternate_top_ : primary_top_;
    const GridCell fill = erased_cell();
    if (up) {
        // Like xterm, rows leaving the top of the primary screen go to the history even when the
        // scroll region ends above the bottom line.
        if (top == 0 && !alternate_active_) {
            for (int i = 0; i < count; ++i)
                push_history(active_row(i));
        }
        if (top == 0 && bottom == lines_) {
            // The whole screen: the rows that left become the new bottom rows where they are.
            for (int i = 0; i < count; ++i)
                clear_row(active_row(i), fill);
            ring_top = static_cast<int>(ring_index(ring_top, count));
            return;
        }
        for (int y = top; y + count < bottom; ++y)
            std::swap(rows[ring_index(ring_top, y)], rows[ring_index(ring_top, y + count)]);
        for (int y = bottom - count; y < bottom; ++y)
            clear_row(active_row(y), fill);
    } else {
        for (int y = bottom - 1; y - count >= top; --y)
            std::swap(rows[ring_index(ring_top, y)], rows[ring_index(ring_top, y - count)]);
        for (int y = top; y < top + count; ++y)
            clear_row(active_row(y), fill);
    }
}

void ScreenGrid::move(const GridRect& dest, const GridRect& src)
{
    const int height = dest.end_row - dest.start_row;
    const int width = dest.end_col - dest.start_col;
    const auto inside = [this](const GridRect& r) {
        return r.start_row >= 0 && r.end_row <= lines_ && r.start_col >= 0 && r.end_col <= columns_;
    };
    if (height <= 0 || width <= 0 || !inside(dest) || !inside(src)
        || src.end_row - src.start_row != height || src.end_col - src.start_col != width)
        return;
    const bool forward = dest.start_row <= src.start_row;
    for (int i = 0; i < height; ++i) {
        const int offset = forward ? i : height - 1 - i;
        GridRow& to = active_row(dest.start_row + offset);
        const GridRow& from = active_row(src.start_row + offset);
        // The span is taken before anything changes: inserting or deleting characters moves it
        // within its own row. A character wholly inside it moves whole; one that an edge of the
        // span cuts travels as a space.
        const auto first = from.cells.begin() + src.start_col;
        moving_.assign(first, first + width);
        detach_half(moving_.front(), moving_.front().ch == grid::CONTINUATION);
        detach_half(moving_.back(), (moving_.back().attrs & grid::WIDE) != 0);
        const int used = from.used;
        // A character that stands across an edge of the destination loses the half outside it.
        dissolve_wide(to.cells, dest.start_col);
        dissolve_wide(to.cells, dest.end_col - 1);
        std::copy(moving_.begin(), moving_.end(), to.cells.begin() + dest.start_col);
        to.used = std::max({to.used, used + dest.start_col - src.start_col, dest.start_col});
        to.used = std::min(to.used, columns_);
        touch(to);
    }
}

void ScreenGrid::set_wrapped(int row, bool wrapped)
{
    if (row >= 0 && row < lines_)
        active_row(row).wrapped = wrapped;
}

void ScreenGrid::set_alternate(bool on)
{
    if (on == alternate_active_)
        return;
    if (on && static_cast<int>(alternate_.size()) != lines_) {
        alternate_.resize(lines_);
        alternate_top_ = 0;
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

void ScreenGrid::clear_history()
{
    history_.clear();
}

void ScreenGrid::set_history_limit(int rows)
{
    history_.set_limit(rows);
}

int ScreenGrid::resize(int lines, int columns, int cursor_row)
{
    straighten(primary_, primary_top_);
    if (!alternate_.empty())
        straighten(alternate_, alternate_top_);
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
    if (static_cast<int>(row.cells.size()) != columns_) {
        row.cells.assign(static_cast<size_t>(columns_), fill);
    } else {
        const bool blank_fill = is_blank(fill, false);
        std::fill(row.cells.begin(), row.cells.begin() + (blank_fill ? std::min(row.used, columns_) : columns_),
                  fill);
    }
    row.used = is_blank(fill, false) ? 0 : columns_;
    row.wrapped = false;
    touch(row);
}

void ScreenGrid::push_history(const GridRow& row)
{
    // The history keeps rows as they looked when they left the screen; a row shown reversed is
    // a changed row.
    if (reverse_video_) {
        GridRow flipped = row;
        touch(flipped);
        history_.push(flipped, true);
    } else {
        history_.push(row, false);
    }
    ++scrolled_;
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
    row.used = std::min(row.used, columns);
    touch(row);
}

void ScreenGrid::straighten(std::vector<GridRow>& rows, int& top)
{
    if (top != 0)
        std::rotate(rows.begin(), rows.begin() + top, rows.end());
    top = 0;
}

int ScreenGrid::resize_with_history(int lines, int cursor_row)
{
    if (lines < lines_) {
        // Rows that no longer fit leave at the top into the history, as far as needed to keep what
        // is written below the cursor, but never the cursor's own row: the cursor moves up by as
        // many rows and must not be sent above the screen.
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
            push_history(primary_[i]);
        primary_.erase(primary_.begin(), primary_.begin() + leaving);
        const int old_size = static_cast<int>(primary_.size());
        primary_.resize(lines);
        for (int y = old_size; y < lines; ++y)
            clear_row(primary_[y], GridCell());
        return -leaving;
    }
    // Rows come back from the history to fill the top, the rest is blank at the bottom.
    const int returning = std::min(lines - lines_, history_size());
    std::vector<GridRow> rows(static_cast<size_t>(returning));
    for (int i = returning - 1; i >= 0; --i) {
        GridRow& back = rows[i];
        history_.pop_newest(back, columns_);
        if (reverse_video_) {
            for (GridCell& cell : back.cells)
                cell.attrs ^= grid::REVERSE;
        }
        fit_row(back, columns_);
        --scrolled_;
    }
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

char32_t ScreenGrid::encode(const std::u32string& cluster)
{
    if (cluster.size() == 1)
        return cluster[0];
    const auto found = cluster_ids_.find(cluster);
    if (found != cluster_ids_.end())
        return grid::CLUSTER | found->second;
    if (clusters_.size() >= MAX_CLUSTERS)
        return cluster[0];
    const auto id = static_cast<uint32_t>(clusters_.size());
    clusters_.push_back(cluster);
    cluster_ids_.emplace(cluster, id);
    return grid::CLUSTER | id;
}
