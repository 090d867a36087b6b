/*
 * Runs libvterm's state layer over a ScreenGrid: bytes written are parsed by libvterm, whose state
 * callbacks put glyphs, scroll, move, erase and set the pen in the grid, while libvterm keeps the
 * cursor position. The screen is read back as sparse rows holding only non-blank cells, with
 * colors and attributes. Answers libvterm would send back to the application are dropped.
 */
#include "ssh/vterm_screen.h"

#include <vterm.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Packs a color as the RGB_COLOR flag with red, green and blue in bits 16, 8 and 0; red 255, green
// 128, blue 0 gives RGB_COLOR | 0xFF8000.
uint32_t pack_rgb(const VTermColor& color)
{
    return grid::RGB_COLOR | (uint32_t(color.rgb.red) << 16) | (uint32_t(color.rgb.green) << 8)
        | uint32_t(color.rgb.blue);
}

// Default colors map to DEFAULT_COLOR; indexes 0 to 15 stay named, so their look is left to
// whoever reads the grid; higher indexes take the RGB read from libvterm's palette when the screen
// was made, e.g. index 200 gives palette[200]. Any other color is packed as RGB.
uint32_t pack_color(const VTermColor& color, const std::array<uint32_t, 256>& palette)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color))
        return grid::DEFAULT_COLOR;
    if (VTERM_COLOR_IS_INDEXED(&color)) {
        const uint8_t index = color.indexed.idx;
        return index < 16 ? (grid::NAMED_COLOR | index) : palette[index];
    }
    return pack_rgb(color);
}

// Answers to the application's queries (device status, attributes) are not sent anywhere.
void discard_output(const char*, size_t, void*) {}

}  // namespace

// Static functions libvterm calls with the VtermScreen as user data; each returns 1 to tell
// libvterm the event was handled.
struct VtermScreen::Callbacks {
    static VtermScreen& screen(void* user) { return *static_cast<VtermScreen*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
    {
        screen(user).grid_.put_glyph(pos.row, pos.col, info->chars, info->width,
                                     info->protected_cell != 0);
        return 1;
    }

    // Returning 0 when the grid declines leaves libvterm to do the scroll itself through moverect
    // and erase.
    static int scrollrect(VTermRect rect, int downward, int rightward, void* user)
    {
        const GridRect area{rect.start_row, rect.end_row, rect.start_col, rect.end_col};
        return screen(user).grid_.scroll(area, downward, rightward) ? 1 : 0;
    }

    static int moverect(VTermRect dest, VTermRect src, void* user)
    {
        screen(user).grid_.move({dest.start_row, dest.end_row, dest.start_col, dest.end_col},
                                {src.start_row, src.end_row, src.start_col, src.end_col});
        return 1;
    }

    static int erase(VTermRect rect, int selective, void* user)
    {
        screen(user).grid_.erase({rect.start_row, rect.end_row, rect.start_col, rect.end_col},
                                 selective != 0);
        return 1;
    }

    // Underline is read as a number because libvterm gives its style there; any style but 0 sets
    // the single underscore bit. Attributes not listed are ignored.
    static int setpenattr(VTermAttr attr, VTermValue* value, void* user)
    {
        VtermScreen& self = screen(user);
        switch (attr) {
        case VTERM_ATTR_BOLD:
            self.grid_.set_pen_attribute(grid::BOLD, value->boolean != 0);
            break;
        case VTERM_ATTR_ITALIC:
            self.grid_.set_pen_attribute(grid::ITALICS, value->boolean != 0);
            break;
        case VTERM_ATTR_UNDERLINE:
            self.grid_.set_pen_attribute(grid::UNDERSCORE, value->number != 0);
            break;
        case VTERM_ATTR_STRIKE:
            self.grid_.set_pen_attribute(grid::STRIKETHROUGH, value->boolean != 0);
            break;
        case VTERM_ATTR_REVERSE:
            self.grid_.set_pen_attribute(grid::REVERSE, value->boolean != 0);
            break;
        case VTERM_ATTR_FOREGROUND:
            self.grid_.set_pen_color(true, pack_color(value->color, self.palette_));
            break;
        case VTERM_ATTR_BACKGROUND:
            self.grid_.set_pen_color(false, pack_color(value->color, self.palette_));
            break;
        default:
            break;
        }
        return 1;
    }

    // Only cursor visibility, the alternate screen and whole-screen reverse video are kept; other
    // properties are dropped.
    static int settermprop(VTermProp prop, VTermValue* value, void* user)
    {
        VtermScreen& self = screen(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            self.cursor_hidden_ = value->boolean == 0;
            break;
        case VTERM_PROP_ALTSCREEN:
            self.grid_.set_alternate(value->boolean != 0);
            break;
        case VTERM_PROP_REVERSE:
            self.grid_.set_reverse_video(value->boolean != 0);
            break;
        default:
            break;
        }
        return 1;
    }

    // The grid resizes knowing the cursor row and returns how far rows shifted; that shift is
    // added to libvterm's delta so the cursor moves with the text.
    static int resize(int rows, int cols, VTermPos* delta, void* user)
    {
        VtermScreen& self = screen(user);
        VTermPos cursor;
        vterm_state_get_cursorpos(self.state_, &cursor);
        delta->row += self.grid_.resize(rows, cols, cursor.row);
        return 1;
    }

    // Built once on first use and shared by every screen, as it holds only function pointers;
    // entries not set stay null.
    static const VTermStateCallbacks* table()
    {
        static const VTermStateCallbacks callbacks = [] {
            VTermStateCallbacks c{};
            c.putglyph = &putglyph;
            c.scrollrect = &scrollrect;
            c.moverect = &moverect;
            c.erase = &erase;
            c.setpenattr = &setpenattr;
            c.settermprop = &settermprop;
            c.resize = &resize;
            return c;
        }();
        return &callbacks;
    }
};

// Sizes are clamped to at least one column and one line and to no negative history, and libvterm
// is made with the grid's own size, lines first.
VtermScreen::VtermScreen(int columns, int lines, int history_rows)
    : grid_(std::max(1, columns), std::max(1, lines), std::max(0, history_rows))
{
    vt_ = vterm_new(grid_.lines(), grid_.columns());
    if (!vt_)
        throw std::runtime_error("the terminal emulator could not be made");
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &discard_output, nullptr);
    state_ = vterm_obtain_state(vt_);
    // The constructor throws before a destructor could run, so the libvterm object is freed here.
    if (!state_) {
        vterm_free(vt_);
        throw std::runtime_error("the terminal emulator could not be made");
    }
    // Reads libvterm's 256-color palette once as RGB; pack_color uses it for indexes 16 and up.
    for (int index = 0; index < 256; ++index) {
        VTermColor color;
        vterm_state_get_palette_color(state_, index, &color);
        palette_[index] = pack_rgb(color);
    }
    vterm_state_set_callbacks(state_, Callbacks::table(), this);
    // Comes after the callbacks are set, so the hard reset's effects reach the grid.
    vterm_state_reset(state_, 1);
}

VtermScreen::~VtermScreen()
{
    vterm_free(vt_);
}

// libvterm calls the resize callback, which resizes the grid and moves the cursor.
void VtermScreen::resize(int lines, int columns)
{
    vterm_set_size(vt_, std::max(1, lines), std::max(1, columns));
}

// Screen rows are shown with whole-screen reverse video applied; history rows never are.
TerminalRow VtermScreen::line(int y) const
{
    return sparse_row(grid_.line(y), grid_.reverse_video());
}

TerminalRow VtermScreen::history_row(int i) const
{
    return sparse_row(grid_.history(i), false);
}

TerminalCursor VtermScreen::cursor() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return TerminalCursor{pos.col, pos.row, cursor_hidden_};
}

void VtermScreen::write(const QByteArray& utf8)
{
    if (!utf8.isEmpty())
        vterm_input_write(vt_, utf8.constData(), static_cast<size_t>(utf8.size()));
}

// Under reverse video the REVERSE bit is flipped, so a cell that was already reversed shows
// normally.
TerminalCell VtermScreen::cell(const GridCell& source, bool flip) const
{
    TerminalCell cell;
    cell.data.clear();
    grid_.append_text(cell.data, source);
    cell.fg = grid::color_text(source.fg);
    cell.bg = grid::color_text(source.bg);
    const uint16_t attrs = source.attrs ^ (flip ? grid::REVERSE : 0);
    cell.bold = attrs & grid::BOLD;
    cell.italics = attrs & grid::ITALICS;
    cell.underscore = attrs & grid::UNDERSCORE;
    cell.strikethrough = attrs & grid::STRIKETHROUGH;
    cell.reverse = attrs & grid::REVERSE;
    return cell;
}

// Keyed by column, holding only cells that are not blank; blankness is judged with the same flip,
// so a row with nothing in it gives an empty map.
TerminalRow VtermScreen::sparse_row(const GridRow& row, bool flip) const
{
    TerminalRow sparse;
    for (int col = 0; col < static_cast<int>(row.cells.size()); ++col) {
        if (!ScreenGrid::is_blank(row.cells[col], flip))
            sparse.emplace(col, cell(row.cells[col], flip));
    }
    return sparse;
}
