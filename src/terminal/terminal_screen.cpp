/*
 * Carries out the screen actions the parser calls, such as printing, cursor moves, erasing,
 * inserting and deleting, scroll regions, modes, colours and cursor save and restore, all on
 * grid_. x_ and y_ are zero-based and kept inside the grid. pending_wrap_ defers the wrap after
 * the last column until another character arrives, and most moves clear it. The scroll region is
 * the half-open row range [top_, bottom_), which line feed, reverse index, line insert and delete
 * and origin mode all keep to. Attributes come from the grid's pen, which is swapped to a default
 * cell around whole-screen fills.
 */
#include "terminal/terminal_screen.h"

#include "terminal/char_width.h"

#include <algorithm>
#include <optional>

namespace {

// Default tab stops fall every TAB_WIDTH columns: at construction, on columns added by a resize,
// and after a full reset.
constexpr int TAB_WIDTH = 8;

// The DEC special graphics set: characters 0x5f to 0x7e as line drawing and symbols. "y" and "z"
// are the less-than-or-equal and greater-than-or-equal signs, as xterm shows them.
const char32_t* dec_graphics_map()
{
    // Filled once, on the first call; every code not in the graphics range maps to itself.
    static const auto map = [] {
        static char32_t table[128];
        for (char32_t c = 0; c < 128; ++c)
            table[c] = c;
        const char32_t graphics[] = {
            0x00a0, 0x25c6, 0x2592, 0x2409, 0x240c, 0x240d, 0x240a, 0x00b0, 0x00b1, 0x2424, 0x240b,
            0x2518, 0x2510, 0x250c, 0x2514, 0x253c, 0x23ba, 0x23bb, 0x2500, 0x23bc, 0x23bd, 0x251c,
            0x2524, 0x2534, 0x252c, 0x2502, 0x2264, 0x2265, 0x03c0, 0x2260, 0x00a3, 0x00b7};
        // The 32 entries cover 0x5f through 0x7e exactly.
        for (int i = 0; i < 32; ++i)
            table[0x5f + i] = graphics[i];
        return table;
    }();
    return map;
}

const char32_t* uk_map()
{
    // Identical to ASCII except that '#' is replaced.
    static const auto map = [] {
        static char32_t table[128];
        for (char32_t c = 0; c < 128; ++c)
            table[c] = c;
        table['#'] = 0x00a3;
        return table;
    }();
    return map;
}

uint32_t named(int index)
{
    // The flag marks a palette entry; the low bits hold its index.
    return grid::NAMED_COLOR | static_cast<uint32_t>(index);
}

uint32_t rgb(int red, int green, int blue)
{
    const auto channel = [](int value) { return static_cast<uint32_t>(std::clamp(value, 0, 255)); };
    // Channels are clamped, then packed as red, green, blue from high to low; rgb(300, -5, 16)
    // packs 255, 0, 16.
    return grid::RGB_COLOR | (channel(red) << 16) | (channel(green) << 8) | channel(blue);
}

// Colours 16 to 255 as xterm has them, which colour schemes are written against: a 6x6x6 cube
// with the steps 0, 95, 135, 175, 215 and 255, then a ramp of greys from 8 up in tens.
uint32_t indexed(int index)
{
    // The first 16 stay named palette colours rather than becoming RGB.
    if (index < 16)
        return named(index);
    if (index >= 232) {
        // 232 gives grey 8 and 255 gives 238.
        const int grey = 8 + 10 * (index - 232);
        return rgb(grey, grey, grey);
    }
    // Levels 1 to 5 give 95, 135, 175, 215 and 255. For index 196, cube is 180, so the digits are
    // 5, 0 and 0, giving rgb(255, 0, 0).
    const auto step = [](int level) { return level == 0 ? 0 : 55 + 40 * level; };
    const int cube = index - 16;
    return rgb(step(cube / 36), step(cube / 6 % 6), step(cube % 6));
}

}  // namespace

// Sizes are forced to at least one column and one line and to a history of zero or more. bottom_ =
// lines makes the whole screen the scroll region.
TerminalScreen::TerminalScreen(int columns, int lines, int history_rows)
    : grid_(std::max(1, columns), std::max(1, lines), std::max(0, history_rows))
{
    bottom_ = grid_.lines();
    tab_stops_.assign(static_cast<size_t>(grid_.columns()), false);
    for (size_t x = 0; x < tab_stops_.size(); x += TAB_WIDTH)
        tab_stops_[x] = true;
}

void TerminalScreen::resize(int lines, int columns)
{
    lines = std::max(1, lines);
    columns = std::max(1, columns);
    if (lines == grid_.lines() && columns == grid_.columns())
        return;
    // y_ is shifted by what grid_.resize returns for the cursor row.
    y_ += grid_.resize(lines, columns, y_);
    const size_t old_columns = tab_stops_.size();
    tab_stops_.resize(static_cast<size_t>(columns), false);
    // Stops on existing columns are kept; only new columns get defaults. Going from 10 to 20
    // columns adds a stop at 16 only.
    for (size_t x = old_columns; x < tab_stops_.size(); ++x)
        tab_stops_[x] = x % TAB_WIDTH == 0;
    // A scroll region of the old size means nothing in the new one; the program sets its own
    // again after the resize.
    top_ = 0;
    bottom_ = lines;
    pending_wrap_ = false;
    // Clamped after the region reset so the cursor lies inside the new size.
    x_ = std::clamp(x_, 0, columns - 1);
    y_ = std::clamp(y_, 0, lines - 1);
}

TerminalRow TerminalScreen::line(int y) const
{
    // Builds a sparse row holding only non-blank cells up to the last used one; absent columns are
    // blank_cell().
    TerminalRow sparse;
    const GridRow& row = grid_.line(y);
    const bool flip = grid_.reverse_video();
    const int last = ScreenGrid::last_used(row, flip);
    for (int col = 0; col <= last; ++col) {
        if (!ScreenGrid::is_blank(row.cells[col], flip))
            sparse.emplace(col, cell(row.cells[col], flip));
    }
    return sparse;
}

TerminalRow TerminalScreen::history_row(int i) const
{
    // History rows are read without the screen-wide reverse video and only up to row.used.
    GridRow row;
    grid_.history_row(i, row);
    TerminalRow sparse;
    for (int col = 0; col < row.used; ++col) {
        if (!ScreenGrid::is_blank(row.cells[col], false))
            sparse.emplace(col, cell(row.cells[col], false));
    }
    return sparse;
}

TerminalCursor TerminalScreen::cursor() const
{
    return TerminalCursor{x_, y_, !cursor_visible_};
}

QByteArray TerminalScreen::cursor_key(CursorKey key) const
{
    // Order must follow CursorKey: UP, DOWN, RIGHT, LEFT, HOME, END. LEFT in application mode
    // gives ESC O D.
    static const char LETTERS[] = {'A', 'B', 'C', 'D', 'H', 'F'};
    QByteArray sequence(modes_.application_cursor_keys ? "\x1bO" : "\x1b[");
    sequence.append(LETTERS[static_cast<int>(key)]);
    return sequence;
}

TerminalCell TerminalScreen::cell(const GridCell& source, bool flip) const
{
    TerminalCell cell;
    cell.data.clear();
    grid_.append_text(cell.data, source);
    cell.fg = grid::color_text(source.fg);
    cell.bg = grid::color_text(source.bg);
    // XOR, so under screen-wide reverse video a cell already in reverse shows normally.
    const uint16_t attrs = source.attrs ^ (flip ? grid::REVERSE : 0);
    cell.bold = attrs & grid::BOLD;
    cell.italics = attrs & grid::ITALICS;
    cell.underscore = attrs & grid::UNDERSCORE;
    cell.strikethrough = attrs & grid::STRIKETHROUGH;
    cell.reverse = attrs & grid::REVERSE;
    cell.faint = attrs & grid::FAINT;
    cell.concealed = attrs & grid::CONCEAL;
    return cell;
}

const char32_t* TerminalScreen::charset_map() const
{
    // A pending single shift wins for one character. ASCII returns nullptr so callers skip
    // translation.
    const int set = single_shift_ ? single_shift_ : shifted_;
    switch (charsets_[set]) {
    case Charset::DEC_GRAPHICS: return dec_graphics_map();
    case Charset::UK: return uk_map();
    case Charset::ASCII: break;
    }
    return nullptr;
}

void TerminalScreen::wrap_if_pending()
{
    if (!pending_wrap_)
        return;
    pending_wrap_ = false;
    // The row is marked wrapped before the cursor moves down. line_feed scrolls the region when
    // the cursor is on its bottom margin.
    grid_.set_wrapped(y_, true);
    line_feed();
    x_ = 0;
}

void TerminalScreen::print_ascii(const unsigned char* text, int count)
{
    const char32_t* map = charset_map();
    // The bulk path below cannot end a single shift after one character or shift the line for
    // insert mode.
    if (single_shift_ || insert_) {
        // One character at a time: the shift lasts one character, and inserting moves the rest.
        for (int i = 0; i < count; ++i)
            print(text[i]);
        return;
    }
    const int columns = grid_.columns();
    while (count > 0) {
        wrap_if_pending();
        // With 80 columns, x_ at 79, no autowrap and "abc", only 'c' is written, at column 79.
        if (!autowrap_ && x_ == columns - 1 && count > 1) {
            // Without wrapping every character lands on the last column: only the last one shows.
            text += count - 1;
            count = 1;
        }
        // written is how many bytes this pass took. With 80 columns, x_ at 78 and "abcd", two go
        // now, x_ reaches 80 and becomes 79 with a wrap pending. The next pass wraps and writes
        // "cd" on the next row.
        const int written = grid_.put_ascii(y_, x_, text, count, protect_, map);
        // Records the translated character, matching what print stores.
        last_printed_ = map ? map[text[written - 1]] : text[written - 1];
        text += written;
        count -= written;
        x_ += written;
        if (x_ >= columns) {
            x_ = columns - 1;
            pending_wrap_ = autowrap_;
        }
    }
}

void TerminalScreen::print(char32_t cp)
{
    // Ignored characters are dropped before the single shift is cleared, so the shift still
    // applies to the next real character.
    if (char_width::ignored(cp))
        return;
    // Only codes below 0x80 pass through a charset map.
    const char32_t* map = cp < 0x80 ? charset_map() : nullptr;
    if (map)
        cp = map[cp];
    single_shift_ = 0;
    // These two code points take one column whatever char_width reports.
    const int width = cp == 0x2028 || cp == 0x2029 ? 1 : char_width::of(cp);
    if (width == 0) {
        // A mark joins the character before the cursor, or the one the cursor stands on when it
        // waits to wrap.
        int col = pending_wrap_ ? x_ : x_ - 1;
        // With a wide character on columns 4 and 5 and the cursor at 6, column 5 is its
        // continuation cell, so the mark joins column 4.
        if (col >= 0 && grid_.line(y_).cells[col].ch == grid::CONTINUATION)
            --col;
        if (col >= 0)
            grid_.join_mark(y_, col, cp);
        return;
    }
    const int columns = grid_.columns();
    wrap_if_pending();
    // Needs more than one column. Without autowrap the character is pulled back to cover the last
    // two columns.
    if (width == 2 && x_ == columns - 1 && columns > 1) {
        // A wide character does not fit in the last column: it goes to the next line, as in xterm.
        if (autowrap_) {
            grid_.set_wrapped(y_, true);
            line_feed();
            x_ = 0;
        } else {
            x_ = columns - 2;
        }
    }
    // Insert mode first shifts the rest of the row right by the glyph's width.
    if (insert_)
        insert_characters(width);
    grid_.put_glyph(y_, x_, cp, width, protect_);
    last_printed_ = cp;
    x_ += width;
    if (x_ >= columns) {
        x_ = columns - 1;
        pending_wrap_ = autowrap_;
    }
}

void TerminalScreen::line_feed()
{
    pending_wrap_ = false;
    // Scrolls only on the region's bottom margin. Below the region the cursor stops at the last
    // line without scrolling.
    if (y_ == bottom_ - 1)
        scroll_region(1, true);
    else if (y_ < grid_.lines() - 1)
        ++y_;
}

void TerminalScreen::reverse_index()
{
    pending_wrap_ = false;
    // Mirrors line_feed: the region scrolls down only when the cursor is on its top margin.
    if (y_ == top_)
        scroll_region(1, false);
    else if (y_ > 0)
        --y_;
}

void TerminalScreen::carriage_return()
{
    pending_wrap_ = false;
    x_ = 0;
}

void TerminalScreen::move_cursor(int x, int y)
{
    pending_wrap_ = false;
    // Clamped to the whole screen, not to the scroll region.
    x_ = std::clamp(x, 0, grid_.columns() - 1);
    y_ = std::clamp(y, 0, grid_.lines() - 1);
}

void TerminalScreen::move_cursor_relative(int dx, int dy)
{
    // Up and down stop at the margins of the scroll region when the cursor is inside it.
    int y = y_ + dy;
    // With top_ 5, bottom_ 20 and y_ 7, moving up 10 stops at 5. From y_ 2, above the region, it
    // reaches 0.
    if (dy < 0 && y_ >= top_)
        y = std::max(y, top_);
    if (dy > 0 && y_ < bottom_)
        y = std::min(y, bottom_ - 1);
    move_cursor(x_ + dx, y);
}

void TerminalScreen::set_cursor_in_region(int column, int row)
{
    // In origin mode the row counts from top_ and stays inside the region; the column is always
    // absolute.
    if (origin_)
        move_cursor(column, std::clamp(top_ + row, top_, bottom_ - 1));
    else
        move_cursor(column, row);
}

void TerminalScreen::tab(int count)
{
    pending_wrap_ = false;
    const int last = grid_.columns() - 1;
    // With no further stop the cursor halts on the last column, and extra counts do nothing.
    while (count-- > 0 && x_ < last) {
        ++x_;
        while (x_ < last && !tab_stops_[x_])
            ++x_;
    }
}

void TerminalScreen::back_tab(int count)
{
    pending_wrap_ = false;
    while (count-- > 0 && x_ > 0) {
        --x_;
        while (x_ > 0 && !tab_stops_[x_])
            --x_;
    }
}

void TerminalScreen::erase_display(int mode, bool selective)
{
    const int columns = grid_.columns();
    const int lines = grid_.lines();
    // Rectangles are {first row, end row, first column, end column}, with both ends exclusive.
    // Mode 0 erases from the cursor to the end and mode 1 from the start through the cursor. Mode
    // 3 clears only the history, and never in a selective erase.
    switch (mode) {
    case 0:
        grid_.erase({y_, y_ + 1, x_, columns}, selective);
        grid_.erase({y_ + 1, lines, 0, columns}, selective);
        break;
    case 1:
        grid_.erase({0, y_, 0, columns}, selective);
        grid_.erase({y_, y_ + 1, 0, x_ + 1}, selective);
        break;
    case 2:
        grid_.erase({0, lines, 0, columns}, selective);
        break;
    case 3:
        if (!selective)
            grid_.clear_history();
        break;
    default:
        break;
    }
}

void TerminalScreen::erase_line(int mode, bool selective)
{
    const int columns = grid_.columns();
    switch (mode) {
    case 0: grid_.erase({y_, y_ + 1, x_, columns}, selective); break;
    case 1: grid_.erase({y_, y_ + 1, 0, x_ + 1}, selective); break;
    case 2: grid_.erase({y_, y_ + 1, 0, columns}, selective); break;
    default: break;
    }
}

void TerminalScreen::insert_characters(int count)
{
    pending_wrap_ = false;
    const int columns = grid_.columns();
    // With 10 columns, x_ 7 and a count of 5, the count becomes 3, nothing moves, and columns 7 to
    // 9 are erased.
    count = std::min(count, columns - x_);
    if (count < columns - x_)
        grid_.move({y_, y_ + 1, x_ + count, columns}, {y_, y_ + 1, x_, columns - count});
    grid_.erase({y_, y_ + 1, x_, x_ + count}, false);
}

void TerminalScreen::delete_characters(int count)
{
    pending_wrap_ = false;
    const int columns = grid_.columns();
    // Mirror of insert_characters: cells right of the deleted run move left and the freed tail on
    // the right is erased.
    count = std::min(count, columns - x_);
    if (count < columns - x_)
        grid_.move({y_, y_ + 1, x_, columns - count}, {y_, y_ + 1, x_ + count, columns});
    grid_.erase({y_, y_ + 1, columns - count, columns}, false);
}

void TerminalScreen::erase_characters(int count)
{
    pending_wrap_ = false;
    grid_.erase({y_, y_ + 1, x_, std::min(grid_.columns(), x_ + count)}, false);
}

void TerminalScreen::insert_lines(int count)
{
    // Does nothing when the cursor is outside the region. The rows from the cursor to the bottom
    // margin move down by count, and the cursor row stays.
    if (y_ < top_ || y_ >= bottom_)
        return;
    grid_.scroll({y_, bottom_, 0, grid_.columns()}, -count, 0);
    carriage_return();
}

void TerminalScreen::delete_lines(int count)
{
    if (y_ < top_ || y_ >= bottom_)
        return;
    // Rows deleted below the top of the screen never go to the history.
    grid_.scroll({y_, bottom_, 0, grid_.columns()}, count, 0);
    carriage_return();
}

void TerminalScreen::scroll_region(int count, bool up)
{
    // A positive count moves rows up and a negative one moves them down.
    grid_.scroll({top_, bottom_, 0, grid_.columns()}, up ? count : -count, 0);
}

void TerminalScreen::set_scroll_region(int top, int bottom)
{
    // The parameters are 1-based and inclusive. (5, 10) gives top_ 4 and bottom_ 10. A region that
    // ends up empty is ignored and the old one kept.
    top = std::max(1, top);
    bottom = std::min(bottom, grid_.lines());
    if (top >= bottom)
        return;
    top_ = top - 1;
    bottom_ = bottom;
    // Setting a region homes the cursor, counting from the region's top in origin mode.
    set_cursor_in_region(0, 0);
}

void TerminalScreen::set_mode(int mode, bool on)
{
    switch (mode) {
    case 4: insert_ = on; break;
    case 20: line_feed_is_new_line_ = on; break;
    default: break;
    }
}

void TerminalScreen::set_private_mode(int mode, bool on)
{
    switch (mode) {
    case 1: modes_.application_cursor_keys = on; break;
    case 5: grid_.set_reverse_video(on); break;
    case 6:
        origin_ = on;
        set_cursor_in_region(0, 0);
        break;
    case 7:
        autowrap_ = on;
        if (!on)
            pending_wrap_ = false;
        break;
    case 25: cursor_visible_ = on; break;
    // The mouse modes share one field, so turning off any of them, even one not set, turns
    // tracking off. The same holds for the encodings, which fall back to X10.
    case 9: modes_.mouse = on ? MouseTracking::PRESS : MouseTracking::NONE; break;
    case 1000: modes_.mouse = on ? MouseTracking::PRESS_RELEASE : MouseTracking::NONE; break;
    case 1002: modes_.mouse = on ? MouseTracking::DRAG : MouseTracking::NONE; break;
    case 1003: modes_.mouse = on ? MouseTracking::MOTION : MouseTracking::NONE; break;
    case 1004: modes_.focus_events = on; break;
    case 1005: modes_.mouse_encoding = on ? MouseEncoding::UTF8 : MouseEncoding::X10; break;
    case 1006: modes_.mouse_encoding = on ? MouseEncoding::SGR : MouseEncoding::X10; break;
    case 1015: modes_.mouse_encoding = on ? MouseEncoding::URXVT : MouseEncoding::X10; break;
    case 1007: modes_.alternate_scroll = on; break;
    case 2004: modes_.bracketed_paste = on; break;
    case 47: set_alternate_screen(on, false); break;
    case 1047:
        // Clears the alternate screen before leaving it.
        if (!on && grid_.alternate())
            erase_display(2, false);
        set_alternate_screen(on, false);
        break;
    case 1048:
        if (on)
            save_cursor();
        else
            restore_cursor();
        break;
    case 1049:
        if (on) {
            // Saved before switching so the main screen's slot is used, and restored after
            // switching back for the same reason.
            save_cursor();
            set_alternate_screen(true, true);
        } else {
            set_alternate_screen(false, false);
            restore_cursor();
        }
        break;
    default: break;
    }
}

void TerminalScreen::set_alternate_screen(bool on, bool clear)
{
    // Returns at once if already on the requested screen, so clearing happens only on a real
    // switch.
    if (on == grid_.alternate())
        return;
    grid_.set_alternate(on);
    modes_.alternate_screen = on;
    if (on && clear) {
        // The pen is swapped to a default cell so the cleared screen takes default attributes,
        // then put back.
        const GridCell pen = grid_.pen();
        grid_.set_pen(GridCell());
        erase_display(2, false);
        grid_.set_pen(pen);
    }
}

std::optional<uint32_t> TerminalScreen::extended_color(int& index) const
{
    // ESC [ 38;5;n m and ESC [ 38;2;r;g;b m, or with colons, where the direct form may carry a
    // colour space first (38:2::r:g:b or 38:2:0:r:g:b) and xterm also takes it without (38:2:r:g:b).
    const bool colons = index + 1 < parameter_count_ && sub_parameter_[index + 1];
    const int kind = parameter(index + 1, -1);
    if (colons) {
        int parts = 0;
        // parts counts the colon parts after the kind. 38:2::10:20:30 has 4 parts, so red starts
        // after the empty colour space, while 38:2:10:20:30 has 3 parts and starts at once.
        while (index + 2 + parts < parameter_count_ && sub_parameter_[index + 2 + parts])
            ++parts;
        const int first = index + 2;
        index = first + parts - 1;
        if (kind == 5 && parts >= 1)
            return indexed(std::clamp(parameter(first, 0), 0, 255));
        if (kind == 2 && parts >= 3) {
            const int red = parts >= 4 ? first + 1 : first;
            return rgb(parameter(red, 0), parameter(red + 1, 0), parameter(red + 2, 0));
        }
        return std::nullopt;
    }
    if (kind == 5) {
        index += 2;
        const int value = parameter(index, -1);
        return value >= 0 && value <= 255 ? std::optional<uint32_t>(indexed(value)) : std::nullopt;
    }
    if (kind == 2) {
        // For 38;2;10;20;30 with 38 at i, the channels are at i+2 to i+4, and index ends at i+4.
        index += 4;
        return rgb(parameter(index - 2, 0), parameter(index - 1, 0), parameter(index, 0));
    }
    // An unknown kind consumes only itself, so later parameters are read as ordinary ones.
    index += 1;
    return std::nullopt;
}

void TerminalScreen::select_graphic_rendition()
{
    GridCell pen = grid_.pen();
    const auto set = [&pen](uint16_t attribute, bool on) {
        pen.attrs = on ? (pen.attrs | attribute) : static_cast<uint16_t>(pen.attrs & ~attribute);
    };
    // A sequence with no parameters resets the pen, the same as 0.
    if (parameter_count_ == 0)
        pen = GridCell();
    for (int i = 0; i < parameter_count_; ++i) {
        // A parameter that carries colon parts is one item; parts a reader does not know are skipped.
        const int value = parameter(i, 0);
        const bool has_parts = i + 1 < parameter_count_ && sub_parameter_[i + 1];
        switch (value) {
        case 0: pen = GridCell(); break;
        case 1: set(grid::BOLD, true); break;
        case 2: set(grid::FAINT, true); break;
        case 3: set(grid::ITALICS, true); break;
        // 4:0 turns underline off; 4 with any other part, or with none, turns it on.
        case 4: set(grid::UNDERSCORE, !has_parts || parameter(i + 1, 1) != 0); break;
        case 7: set(grid::REVERSE, true); break;
        case 8: set(grid::CONCEAL, true); break;
        case 9: set(grid::STRIKETHROUGH, true); break;
        case 21: set(grid::UNDERSCORE, true); break;
        case 22: set(grid::BOLD, false); set(grid::FAINT, false); break;
        case 23: set(grid::ITALICS, false); break;
        case 24: set(grid::UNDERSCORE, false); break;
        case 27: set(grid::REVERSE, false); break;
        case 28: set(grid::CONCEAL, false); break;
        case 29: set(grid::STRIKETHROUGH, false); break;
        case 38:
        case 48:
        case 58: {
            // 58 is the colour of the underline, which is read past and not kept.
            const std::optional<uint32_t> color = extended_color(i);
            if (color && value != 58)
                (value == 38 ? pen.fg : pen.bg) = *color;
            // continue skips the part-skipping loop because extended_color has already moved i.
            continue;
        }
        case 39: pen.fg = grid::DEFAULT_COLOR; break;
        case 49: pen.bg = grid::DEFAULT_COLOR; break;
        default:
            // 93 sets foreground 11 and 104 sets background 12.
            if (value >= 30 && value <= 37)
                pen.fg = named(value - 30);
            else if (value >= 40 && value <= 47)
                pen.bg = named(value - 40);
            else if (value >= 90 && value <= 97)
                pen.fg = named(value - 90 + 8);
            else if (value >= 100 && value <= 107)
                pen.bg = named(value - 100 + 8);
            break;
        }
        // Colon parts of the item just handled are not read as items of their own.
        while (i + 1 < parameter_count_ && sub_parameter_[i + 1])
            ++i;
    }
    // The grid's pen changes once, after every parameter is applied.
    grid_.set_pen(pen);
}

void TerminalScreen::save_cursor()
{
    // Each screen has its own slot, picked by the screen now shown.
    SavedCursor& saved = grid_.alternate() ? saved_alternate_ : saved_;
    saved.x = x_;
    saved.y = y_;
    saved.pen = grid_.pen();
    saved.protect = protect_;
    saved.pending_wrap = pending_wrap_;
    saved.origin = origin_;
    std::copy(std::begin(charsets_), std::end(charsets_), std::begin(saved.charsets));
    saved.shifted = shifted_;
}

void TerminalScreen::restore_cursor()
{
    const SavedCursor& saved = grid_.alternate() ? saved_alternate_ : saved_;
    // A position saved before the screen got smaller comes back inside it.
    move_cursor(saved.x, saved.y);
    // The wrap stays pending only if the saved column survived clamping. Saving x 99 with a wrap
    // pending and restoring on 80 columns gives x 79 with no pending wrap.
    pending_wrap_ = saved.pending_wrap && x_ == saved.x;
    grid_.set_pen(saved.pen);
    protect_ = saved.protect;
    origin_ = saved.origin;
    std::copy(std::begin(saved.charsets), std::end(saved.charsets), std::begin(charsets_));
    shifted_ = saved.shifted;
}

void TerminalScreen::soft_reset()
{
    // Screen contents, cursor position, tab stops, screen-wide reverse video and the input modes
    // other than cursor keys stay. Both saved cursors are cleared.
    cursor_visible_ = true;
    origin_ = false;
    autowrap_ = true;
    insert_ = false;
    protect_ = false;
    top_ = 0;
    bottom_ = grid_.lines();
    grid_.set_pen(GridCell());
    std::fill(std::begin(charsets_), std::end(charsets_), Charset::ASCII);
    shifted_ = 0;
    single_shift_ = 0;
    modes_.application_cursor_keys = false;
    saved_ = SavedCursor();
    saved_alternate_ = SavedCursor();
}

void TerminalScreen::full_reset()
{
    // Leaves the alternate screen first so the erase below clears the main one. The history stays.
    set_alternate_screen(false, false);
    soft_reset();
    grid_.set_reverse_video(false);
    modes_ = Modes();
    line_feed_is_new_line_ = false;
    last_printed_ = 0;
    std::fill(tab_stops_.begin(), tab_stops_.end(), false);
    for (size_t x = 0; x < tab_stops_.size(); x += TAB_WIDTH)
        tab_stops_[x] = true;
    erase_display(2, false);
    move_cursor(0, 0);
}

void TerminalScreen::screen_alignment()
{
    // DECALN fills the screen with E for adjusting a display, and homes the cursor.
    const GridCell pen = grid_.pen();
    // A default pen so the E fill carries no attributes; cells are written unprotected.
    grid_.set_pen(GridCell());
    const std::string row(static_cast<size_t>(grid_.columns()), 'E');
    for (int y = 0; y < grid_.lines(); ++y)
        grid_.put_ascii(y, 0, reinterpret_cast<const unsigned char*>(row.data()), grid_.columns(), false,
                        nullptr);
    grid_.set_pen(pen);
    // The region is reset and the cursor goes home without origin mode.
    top_ = 0;
    bottom_ = grid_.lines();
    move_cursor(0, 0);
}
