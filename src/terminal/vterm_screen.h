#pragma once

#include "terminal/screen_grid.h"
#include "terminal/terminal_cell.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

struct VTerm;
struct VTermState;

// The screen of the terminal emulator. libvterm's parser and state interpret the control
// characters and VT/xterm escape sequences (cursor, modes, scroll regions, character sets,
// attributes); the cells, the alternate screen and the history live in the grid, whose rows move
// as a whole when the screen scrolls.
class VtermScreen {
public:
    // An empty screen with the cursor at column 0 of line 0. Throws std::runtime_error when
    // libvterm cannot be set up.
    VtermScreen(int columns, int lines, int history_rows);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    int columns() const { return grid_.columns(); }
    int lines() const { return grid_.lines(); }
    void resize(int lines, int columns);
    TerminalRow line(int y) const;
    // The rows that scrolled off the top, oldest first.
    int history_size() const { return grid_.history_size(); }
    TerminalRow history_row(int i) const;
    TerminalCursor cursor() const;
    TerminalCell blank_cell() const { return TerminalCell(); }

    enum class CursorKey { UP, DOWN, RIGHT, LEFT, HOME, END };
    // What a cursor key sends in the mode the application chose: ESC [ A normally, ESC O A once it
    // has switched the terminal to application cursor keys.
    QByteArray cursor_key(CursorKey key);

    // UTF-8 text of whole characters for the parser; VtermStream is its one caller.
    void write(const QByteArray& text);

    const ScreenGrid& grid() const { return grid_; }
    // How the widget reads a cell of the grid; flip applies the screen-wide reverse video.
    TerminalCell cell(const GridCell& cell, bool flip) const;

private:
    struct Callbacks;

    TerminalRow sparse_row(const GridRow& row, bool flip) const;
    bool ends_cursor_restore(unsigned char byte);
    void keep_cursor_on_screen();

    ScreenGrid grid_;
    VTerm* vt_ = nullptr;
    VTermState* state_ = nullptr;
    bool cursor_hidden_ = false;
    // Where the input stands in an escape sequence, across writes: none, after ESC, inside CSI.
    enum class Sequence { NONE, ESCAPE, CSI } sequence_ = Sequence::NONE;
    QByteArray csi_parameters_;
    // While a key is asked for, what the emulator sends is kept here; otherwise it is dropped.
    QByteArray* key_output_ = nullptr;
};

// The parser bound to a screen: takes decoded text and hands it on encoded as UTF-8.
class VtermStream {
public:
    explicit VtermStream(VtermScreen& screen) : screen_(screen) {}
    void feed(const QString& text) { screen_.write(text.toUtf8()); }

private:
    VtermScreen& screen_;
};
