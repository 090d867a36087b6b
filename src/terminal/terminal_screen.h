#pragma once

#include "terminal/screen_grid.h"
#include "terminal/terminal_cell.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

// The xterm mouse modes a program can ask for.
enum class MouseTracking { NONE, PRESS, PRESS_RELEASE, DRAG, MOTION };
enum class MouseEncoding { X10, UTF8, SGR, URXVT };

// The terminal emulator: reads the shell's output as UTF-8 bytes, carries out the control
// characters and the VT/xterm escape sequences that programs send (cursor movement, erasing,
// scroll regions, insert and delete, character sets, colours and attributes, the alternate
// screen, modes), and keeps the result in its grid. Plain text, which is most of any output, is
// written a run at a time. It answers no queries.
class TerminalScreen {
public:
    TerminalScreen(int columns, int lines, int history_rows);

    int columns() const { return grid_.columns(); }
    int lines() const { return grid_.lines(); }
    void resize(int lines, int columns);
    void set_history_limit(int rows) { grid_.set_history_limit(rows); }

    // Shell output; a character or a sequence cut between two calls goes on in the next.
    void feed(const char* data, size_t size);
    void feed(const QByteArray& data) { feed(data.constData(), static_cast<size_t>(data.size())); }
    void feed(const QString& text) { feed(text.toUtf8()); }

    TerminalRow line(int y) const;
    // The rows that scrolled off the top, oldest first.
    int history_size() const { return grid_.history_size(); }
    TerminalRow history_row(int i) const;
    TerminalCursor cursor() const;
    TerminalCell blank_cell() const { return TerminalCell(); }

    enum class CursorKey { UP, DOWN, RIGHT, LEFT, HOME, END };
    // What a cursor key sends in the mode the application chose: ESC [ A normally, ESC O A once it
    // has switched the terminal to application cursor keys.
    QByteArray cursor_key(CursorKey key) const;

    // What the programs asked of the terminal's input.
    struct Modes {
        bool application_cursor_keys = false;
        bool bracketed_paste = false;
        bool focus_events = false;
        // The wheel sends cursor keys on the alternate screen while the mouse is not reported.
        bool alternate_scroll = true;
        MouseTracking mouse = MouseTracking::NONE;
        MouseEncoding mouse_encoding = MouseEncoding::X10;
        bool alternate_screen = false;
    };
    const Modes& modes() const { return modes_; }

    const ScreenGrid& grid() const { return grid_; }
    // How the widget reads a cell of the grid; flip applies the screen-wide reverse video.
    TerminalCell cell(const GridCell& cell, bool flip) const;

private:
    enum class State { GROUND, ESCAPE, CSI, STRING, STRING_ESCAPE };
    enum class Charset : uint8_t { ASCII, DEC_GRAPHICS, UK };
    struct SavedCursor {
        int x = 0;
        int y = 0;
        GridCell pen;
        bool protect = false;
        bool pending_wrap = false;
        bool origin = false;
        Charset charsets[4] = {Charset::ASCII, Charset::ASCII, Charset::ASCII, Charset::ASCII};
        int shifted = 0;
    };
    static constexpr int MAX_PARAMETERS = 32;

    // terminal_parser.cpp: bytes to actions.
    void ground(const unsigned char*& p, const unsigned char* end);
    void decode_utf8(unsigned char byte);
    void escape(unsigned char byte);
    void csi(unsigned char byte);
    void string(unsigned char byte);
    void execute(unsigned char byte);
    void dispatch_escape(unsigned char final);
    void dispatch_csi(unsigned char final);
    int parameter(int index, int fallback) const;
    int count_parameter(int index) const { return std::max(1, parameter(index, 1)); }

    // terminal_screen.cpp: actions on the screen.
    void print(char32_t cp);
    void print_ascii(const unsigned char* text, int count);
    void wrap_if_pending();
    void line_feed();
    void reverse_index();
    void carriage_return();
    void move_cursor(int x, int y);
    void move_cursor_relative(int dx, int dy);
    void set_cursor_in_region(int column, int row);
    void tab(int count);
    void back_tab(int count);
    void erase_display(int mode, bool selective);
    void erase_line(int mode, bool selective);
    void insert_characters(int count);
    void delete_characters(int count);
    void erase_characters(int count);
    void insert_lines(int count);
    void delete_lines(int count);
    void scroll_region(int count, bool up);
    void set_scroll_region(int top, int bottom);
    void set_mode(int mode, bool on);
    void set_private_mode(int mode, bool on);
    void select_graphic_rendition();
    std::optional<uint32_t> extended_color(int& index) const;
    void save_cursor();
    void restore_cursor();
    void set_alternate_screen(bool on, bool clear);
    void soft_reset();
    void full_reset();
    void screen_alignment();
    const char32_t* charset_map() const;

    ScreenGrid grid_;
    Modes modes_;

    State state_ = State::GROUND;
    // An unfinished UTF-8 character: the bits so far, the bytes still to come and the least value
    // that is not an over-long form.
    char32_t utf8_code_ = 0;
    int utf8_needed_ = 0;
    char32_t utf8_least_ = 0;
    // The escape or control sequence being read.
    int parameters_[MAX_PARAMETERS] = {};
    // Whether a parameter followed a colon, as a part of the one before it.
    bool sub_parameter_[MAX_PARAMETERS] = {};
    int parameter_count_ = 0;
    bool parameter_started_ = false;
    unsigned char private_marker_ = 0;
    unsigned char intermediate_ = 0;
    bool sequence_ignored_ = false;

    int x_ = 0;
    int y_ = 0;
    // The cursor stands on the last column after writing there; the next character wraps first.
    bool pending_wrap_ = false;
    bool protect_ = false;
    bool cursor_visible_ = true;
    bool autowrap_ = true;
    bool origin_ = false;
    bool insert_ = false;
    bool line_feed_is_new_line_ = false;
    int top_ = 0;
    int bottom_ = 0;
    std::vector<bool> tab_stops_;
    Charset charsets_[4] = {Charset::ASCII, Charset::ASCII, Charset::ASCII, Charset::ASCII};
    // The set that GL shows (0 or 1) and a single shift (2 or 3) for the next character, or 0.
    int shifted_ = 0;
    int single_shift_ = 0;
    char32_t last_printed_ = 0;
    SavedCursor saved_;
    SavedCursor saved_alternate_;
};
