#include "terminal/vterm_screen.h"

#include <QList>

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

uint32_t pack_rgb(const VTermColor& color)
{
    return grid::RGB_COLOR | (uint32_t(color.rgb.red) << 16) | (uint32_t(color.rgb.green) << 8)
        | uint32_t(color.rgb.blue);
}

// Colours 16 to 255 as xterm has them, which colour schemes are written against: a 6x6x6 cube
// with the steps 0, 95, 135, 175, 215 and 255, then a ramp of greys from 8 up in tens.
uint32_t xterm_color(int index)
{
    if (index >= 232) {
        const uint32_t grey = 8 + 10 * uint32_t(index - 232);
        return grid::RGB_COLOR | (grey << 16) | (grey << 8) | grey;
    }
    const auto step = [](int level) { return uint32_t(level == 0 ? 0 : 55 + 40 * level); };
    const int cube = index - 16;
    return grid::RGB_COLOR | (step(cube / 36) << 16) | (step(cube / 6 % 6) << 8) | step(cube % 6);
}

uint32_t pack_color(const VTermColor& color)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color))
        return grid::DEFAULT_COLOR;
    if (VTERM_COLOR_IS_INDEXED(&color)) {
        const uint8_t index = color.indexed.idx;
        return index < 16 ? (grid::NAMED_COLOR | index) : xterm_color(index);
    }
    return pack_rgb(color);
}

// libvterm draws "y" and "z" of the DEC special graphics as U+2A7D and U+2A7E; terminals show
// U+2264 and U+2265. So that the shell's own U+2A7D and U+2A7E stay what they are, they cross
// the emulator as two non-characters, which in the shell's text turn into U+FFFD.
constexpr uint32_t DRAWN_LESS = 0x2A7D;
constexpr uint32_t DRAWN_GREATER = 0x2A7E;
constexpr uint32_t CARRIED_LESS = 0xFDD2;
constexpr uint32_t CARRIED_GREATER = 0xFDD3;

uint32_t shown_glyph(uint32_t cp)
{
    switch (cp) {
    case DRAWN_LESS: return 0x2264;
    case DRAWN_GREATER: return 0x2265;
    case CARRIED_LESS: return DRAWN_LESS;
    case CARRIED_GREATER: return DRAWN_GREATER;
    default: return cp;
    }
}

// The UTF-8 text with U+2A7D and U+2A7E carried as above; every sequence keeps its length.
QByteArray carry_slanted_signs(const QByteArray& utf8)
{
    if (!utf8.contains("\xE2\xA9") && !utf8.contains("\xEF\xB7"))
        return utf8;
    QByteArray carried = utf8;
    char* bytes = carried.data();
    for (int i = 0; i + 2 < carried.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        const auto third = static_cast<unsigned char>(bytes[i + 2]);
        if (lead == 0xE2 && second == 0xA9 && (third == 0xBD || third == 0xBE)) {
            bytes[i] = char(0xEF);
            bytes[i + 1] = char(0xB7);
            bytes[i + 2] = char(third == 0xBD ? 0x92 : 0x93);
            i += 2;
        } else if (lead == 0xEF && second == 0xB7 && (third == 0x92 || third == 0x93)) {
            bytes[i + 1] = char(0xBF);
            bytes[i + 2] = char(0xBD);
            i += 2;
        }
    }
    return carried;
}

}  // namespace

struct VtermScreen::Callbacks {
    static VtermScreen& screen(void* user) { return *static_cast<VtermScreen*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
    {
        uint32_t chars[VTERM_MAX_CHARS_PER_CELL + 1] = {};
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i] != 0; ++i)
            chars[i] = shown_glyph(info->chars[i]);
        screen(user).grid_.put_glyph(pos.row, pos.col, chars, info->width, info->protected_cell != 0);
        return 1;
    }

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
            self.grid_.set_pen_color(true, pack_color(value->color));
            break;
        case VTERM_ATTR_BACKGROUND:
            self.grid_.set_pen_color(false, pack_color(value->color));
            break;
        default:
            break;
        }
        return 1;
    }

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

    static int resize(int rows, int cols, VTermPos* delta, void* user)
    {
        VtermScreen& self = screen(user);
        VTermPos cursor;
        vterm_state_get_cursorpos(self.state_, &cursor);
        delta->row += self.grid_.resize(rows, cols, cursor.row);
        return 1;
    }

    // Answers to the application's queries (device status, attributes) are not sent anywhere;
    // only the sequences of keys asked for are kept.
    static void output(const char* bytes, size_t size, void* user)
    {
        VtermScreen& self = screen(user);
        if (self.key_output_)
            self.key_output_->append(bytes, static_cast<int>(size));
    }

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

VtermScreen::VtermScreen(int columns, int lines, int history_rows)
    : grid_(std::max(1, columns), std::max(1, lines), std::max(0, history_rows))
{
    vt_ = vterm_new(grid_.lines(), grid_.columns());
    if (!vt_)
        throw std::runtime_error("the terminal emulator could not be made");
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Callbacks::output, this);
    state_ = vterm_obtain_state(vt_);
    if (!state_) {
        vterm_free(vt_);
        throw std::runtime_error("the terminal emulator could not be made");
    }
    vterm_state_set_callbacks(state_, Callbacks::table(), this);
    vterm_state_reset(state_, 1);
}

VtermScreen::~VtermScreen()
{
    vterm_free(vt_);
}

void VtermScreen::resize(int lines, int columns)
{
    vterm_set_size(vt_, std::max(1, lines), std::max(1, columns));
    // libvterm fits only the bottom of a scroll region into a smaller screen; a top left below it
    // makes the next scroll move a negative number of line records. The region is reset, as the
    // program sets it anew after the resize anyway, and the cursor put back where it was.
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    const QByteArray reset =
        QByteArrayLiteral("\x1b[r\x1b[") + QByteArray::number(pos.row + 1) + ';' + QByteArray::number(pos.col + 1) + 'H';
    vterm_input_write(vt_, reset.constData(), static_cast<size_t>(reset.size()));
}

QByteArray VtermScreen::cursor_key(CursorKey key)
{
    static const VTermKey KEYS[] = {VTERM_KEY_UP,   VTERM_KEY_DOWN, VTERM_KEY_RIGHT,
                                    VTERM_KEY_LEFT, VTERM_KEY_HOME, VTERM_KEY_END};
    QByteArray sequence;
    key_output_ = &sequence;
    vterm_keyboard_key(vt_, KEYS[static_cast<int>(key)], VTERM_MOD_NONE);
    key_output_ = nullptr;
    return sequence;
}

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
    // A cursor position saved before the screen got smaller comes back unclamped.
    return TerminalCursor{std::min(pos.col, columns() - 1), std::min(pos.row, lines() - 1),
                          cursor_hidden_};
}

void VtermScreen::write(const QByteArray& text)
{
    const QByteArray utf8 = carry_slanted_signs(text);
    // libvterm restores a saved cursor position without fitting it into a screen that got smaller
    // since; its next erase above the cursor then writes past its line table. The input is cut
    // after each sequence that restores the cursor, and a cursor left outside is brought back.
    const char* data = utf8.constData();
    const auto size = static_cast<size_t>(utf8.size());
    size_t start = 0;
    size_t i = 0;
    while (i < size) {
        if (sequence_ == Sequence::NONE) {
            const void* escape = std::memchr(data + i, 0x1b, size - i);
            if (!escape)
                break;
            i = static_cast<size_t>(static_cast<const char*>(escape) - data);
        }
        if (ends_cursor_restore(static_cast<unsigned char>(data[i]))) {
            vterm_input_write(vt_, data + start, i + 1 - start);
            start = i + 1;
            keep_cursor_on_screen();
        }
        ++i;
    }
    if (start < size)
        vterm_input_write(vt_, data + start, size - start);
}

bool VtermScreen::ends_cursor_restore(unsigned char byte)
{
    switch (sequence_) {
    case Sequence::NONE:
        if (byte == 0x1b)
            sequence_ = Sequence::ESCAPE;
        return false;
    case Sequence::ESCAPE:
        if (byte == '[') {
            sequence_ = Sequence::CSI;
            csi_parameters_.clear();
            return false;
        }
        sequence_ = byte == 0x1b ? Sequence::ESCAPE : Sequence::NONE;
        return byte == '8';
    case Sequence::CSI:
        if (byte >= 0x20 && byte <= 0x3f) {
            if (csi_parameters_.size() < 64)
                csi_parameters_.append(static_cast<char>(byte));
            return false;
        }
        if (byte < 0x20 && byte != 0x1b)
            return false;
        sequence_ = byte == 0x1b ? Sequence::ESCAPE : Sequence::NONE;
        if (byte == 'u')
            return csi_parameters_.isEmpty();
        if (byte == 'l' && csi_parameters_.startsWith('?')) {
            for (const QByteArray& mode : csi_parameters_.mid(1).split(';')) {
                if (mode == "1048" || mode == "1049")
                    return true;
            }
        }
        return false;
    }
    return false;
}

void VtermScreen::keep_cursor_on_screen()
{
    // Every cursor movement ends with the position fitted into the screen: one step away and one
    // back leaves a cursor that is outside at the nearest edge.
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    static const char up_down[] = "\x1b[A\x1b[B";
    static const char left_right[] = "\x1b[D\x1b[C";
    if (pos.row >= lines())
        vterm_input_write(vt_, up_down, sizeof(up_down) - 1);
    else if (pos.col >= columns())
        vterm_input_write(vt_, left_right, sizeof(left_right) - 1);
}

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

TerminalRow VtermScreen::sparse_row(const GridRow& row, bool flip) const
{
    TerminalRow sparse;
    for (int col = 0; col < static_cast<int>(row.cells.size()); ++col) {
        if (!ScreenGrid::is_blank(row.cells[col], flip))
            sparse.emplace(col, cell(row.cells[col], flip));
    }
    return sparse;
}
