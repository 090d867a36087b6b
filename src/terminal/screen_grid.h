#pragma once

#include "terminal/compact_row.h"
#include "terminal/grid_cell.h"

#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Half-open ranges of rows and columns.
struct GridRect {
    int start_row = 0;
    int end_row = 0;
    int start_col = 0;
    int end_col = 0;
};

// The cells of the primary and alternate screens and the history of rows that scrolled off the top
// of the primary screen. Each screen is a ring of rows, so that the whole screen scrolls by moving
// where it starts, and a row leaves for the history as one compact copy.
class ScreenGrid {
public:
    ScreenGrid(int columns, int lines, int history_limit);

    int columns() const { return columns_; }
    int lines() const { return lines_; }
    int history_size() const { return history_.size(); }
    int history_limit() const { return history_.limit(); }
    const GridRow& line(int y) const { return active_row(y); }
    const CompactRow& history(int i) const { return history_.at(i); }
    // The history row `i` as cells, at least as wide as the screen.
    void history_row(int i, GridRow& out) const { history_.at(i).load(out, columns_); }
    // Rows in drawing order: the history, oldest first, then the lines of the screen.
    uint64_t row_version(int index) const;
    void copy_row(int index, GridRow& out) const;
    // How many rows ever entered the history, less those that came back to the screen: the
    // number of the history's oldest row is this less its size, of line y this plus y.
    uint64_t scrolled_rows() const { return scrolled_; }
    bool reverse_video() const { return reverse_video_; }
    bool alternate() const { return alternate_active_; }
    size_t history_bytes() const { return history_.heap_bytes(); }

    static bool is_blank(const GridCell& cell, bool flip) { return grid::is_blank(cell, flip); }
    // The highest column that is not blank, or -1.
    static int last_used(const GridRow& row, bool flip);
    // Appends what the cell shows to out.
    void append_text(QString& out, const GridCell& cell) const;
    // The code points of a cell: one, or a character and its marks.
    std::u32string code_points(const GridCell& cell) const;

    const GridCell& pen() const { return pen_; }
    void set_pen(const GridCell& pen) { pen_ = pen; }
    // Writes one character; width 0 joins it to the character in that cell.
    void put_glyph(int row, int col, char32_t ch, int width, bool protect);
    // Writes characters below U+0080 (or, with `map`, what it maps them to), one column each,
    // from `col` on: as many as the row has room for, the rest is the caller's.
    int put_ascii(int row, int col, const unsigned char* text, int count, bool protect,
                  const char32_t* map);
    void join_mark(int row, int col, char32_t mark);
    void erase(const GridRect& rect, bool selective);
    // Scrolls whole rows up (downward > 0) or down; rows leaving the top of the primary screen
    // go to the history. False when the rectangle needs the cell by cell way (move, then erase).
    bool scroll(const GridRect& rect, int downward, int rightward);
    void move(const GridRect& dest, const GridRect& src);
    void set_wrapped(int row, bool wrapped);
    void set_alternate(bool on);
    void set_reverse_video(bool on);
    void clear_history();
    void set_history_limit(int rows);
    // Returns how many rows the content moved down (negative: up), so the cursor can follow it.
    int resize(int lines, int columns, int cursor_row);

private:
    GridRow& active_row(int y) { return alternate_active_ ? alternate_[ring_index(alternate_top_, y)]
                                                          : primary_[ring_index(primary_top_, y)]; }
    const GridRow& active_row(int y) const
    {
        return alternate_active_ ? alternate_[ring_index(alternate_top_, y)]
                                 : primary_[ring_index(primary_top_, y)];
    }
    size_t ring_index(int top, int y) const { return static_cast<size_t>((top + y) % lines_); }
    void touch(GridRow& row) { row.version = ++last_version_; }
    GridCell erased_cell() const;
    void clear_row(GridRow& row, const GridCell& fill);
    void push_history(const GridRow& row);
    void scroll_rows(int top, int bottom, int count, bool up);
    void dissolve_wide(std::vector<GridCell>& cells, int col) const;
    // Turns a half of a two-column character whose other half is gone into a space, when cut.
    static void detach_half(GridCell& cell, bool cut);
    void repair_wide(std::vector<GridCell>& cells, int col) const;
    void fit_row(GridRow& row, int columns);
    // Puts a screen's rows in order from line 0, so that rows can be added and removed.
    void straighten(std::vector<GridRow>& rows, int& top);
    int resize_with_history(int lines, int cursor_row);
    void resize_plain(std::vector<GridRow>& rows, int lines);
    char32_t encode(const std::u32string& cluster);

    int columns_;
    int lines_;
    std::vector<GridRow> primary_;
    std::vector<GridRow> alternate_;
    int primary_top_ = 0;
    int alternate_top_ = 0;
    bool alternate_active_ = false;
    bool reverse_video_ = false;
    HistoryRing history_;
    uint64_t scrolled_ = 0;
    // The cells of the span a move is carrying, kept to spare an allocation per move.
    std::vector<GridCell> moving_;
    GridCell pen_;
    uint64_t last_version_ = 0;
    std::vector<std::u32string> clusters_;
    std::unordered_map<std::u32string, uint32_t> cluster_ids_;
};
