#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace grid {

// The right half of a two-column character; it shows nothing.
constexpr char32_t CONTINUATION = 0xFFFFFFFFu;
// A character with combining marks; the low bits index the grid's cluster table.
constexpr char32_t CLUSTER = 0x80000000u;

// Colours packed into one number: two colours are equal exactly when their texts are.
constexpr uint32_t DEFAULT_COLOR = 0;
constexpr uint32_t NAMED_COLOR = 1u << 24;  // | index 0 to 15
constexpr uint32_t RGB_COLOR = 2u << 24;    // | 0xrrggbb

enum Attribute : uint16_t {
    BOLD = 1,
    ITALICS = 2,
    UNDERSCORE = 4,
    STRIKETHROUGH = 8,
    REVERSE = 16,
    WIDE = 32,       // the left half of a two-column character
    PROTECTED = 64,  // survives a selective erase
};
constexpr uint16_t SHOWN = BOLD | ITALICS | UNDERSCORE | STRIKETHROUGH | REVERSE;

// "default", one of the sixteen colour names, or six lower-case hexadecimal digits.
QString color_text(uint32_t packed);

}  // namespace grid

// A cell as the emulator keeps it: small and trivially copyable, so that scrolling and the history
// stay cheap under a flood of output.
struct GridCell {
    char32_t ch = U' ';
    uint32_t fg = grid::DEFAULT_COLOR;
    uint32_t bg = grid::DEFAULT_COLOR;
    uint16_t attrs = 0;

    bool operator==(const GridCell& o) const
    {
        return ch == o.ch && fg == o.fg && bg == o.bg && attrs == o.attrs;
    }
    bool operator!=(const GridCell& o) const { return !(*this == o); }
};

struct GridRow {
    std::vector<GridCell> cells;
    // Renewed on every change of the cells, never reused: rows with equal versions look the same.
    uint64_t version = 0;
};

// Half-open ranges of rows and columns.
struct GridRect {
    int start_row = 0;
    int end_row = 0;
    int start_col = 0;
    int end_col = 0;
};

// The cells of the primary and alternate screens and the history of rows that scrolled off the top
// of the primary screen. It carries out what the parser state asks for; rows are separate objects,
// so a scroll moves rows instead of cells and a row enters the history without a copy.
class ScreenGrid {
public:
    ScreenGrid(int columns, int lines, int history_limit);

    int columns() const { return columns_; }
    int lines() const { return lines_; }
    int history_size() const { return static_cast<int>(history_.size()); }
    const GridRow& line(int y) const { return active()[y]; }
    const GridRow& history(int i) const { return history_[i]; }
    // Rows in drawing order: the history, oldest first, then the lines of the screen.
    const GridRow& row(int index) const;
    bool reverse_video() const { return reverse_video_; }

    // Whether a cell draws exactly like the blank cell; flip applies the screen-wide reverse video.
    static bool is_blank(const GridCell& cell, bool flip)
    {
        const uint16_t shown = (cell.attrs ^ (flip ? grid::REVERSE : 0)) & (grid::SHOWN | grid::WIDE);
        return cell.ch == U' ' && cell.fg == grid::DEFAULT_COLOR && cell.bg == grid::DEFAULT_COLOR
            && shown == 0;
    }
    // The highest column that is not blank, or -1.
    static int last_used(const GridRow& row, bool flip);
    // Appends what the cell shows to out.
    void append_text(QString& out, const GridCell& cell) const;

    void set_pen_color(bool foreground, uint32_t packed);
    void set_pen_attribute(grid::Attribute attribute, bool on);
    void put_glyph(int row, int col, const uint32_t* chars, int width, bool protect);
    void erase(const GridRect& rect, bool selective);
    // Scrolls whole rows; false when the rectangle needs the cell by cell way (move, then erase).
    bool scroll(const GridRect& rect, int downward, int rightward);
    void move(const GridRect& dest, const GridRect& src);
    void set_alternate(bool on);
    void set_reverse_video(bool on);
    // Returns how many rows the content moved down (negative: up), so the cursor can follow it.
    int resize(int lines, int columns, int cursor_row);

private:
    std::vector<GridRow>& active() { return alternate_active_ ? alternate_ : primary_; }
    const std::vector<GridRow>& active() const { return alternate_active_ ? alternate_ : primary_; }
    void touch(GridRow& row) { row.version = ++last_version_; }
    GridCell erased_cell() const;
    void clear_row(GridRow& row, const GridCell& fill);
    void push_history(GridRow&& row);
    void dissolve_wide(std::vector<GridCell>& cells, int col) const;
    // Turns a half of a two-column character whose other half is gone into a space, when cut.
    static void detach_half(GridCell& cell, bool cut);
    void repair_wide(std::vector<GridCell>& cells, int col) const;
    void fit_row(GridRow& row, int columns);
    int resize_with_history(int lines, int cursor_row);
    void resize_plain(std::vector<GridRow>& rows, int lines);
    char32_t encode(const uint32_t* chars);

    int columns_;
    int lines_;
    int history_limit_;
    std::vector<GridRow> primary_;
    std::vector<GridRow> alternate_;
    bool alternate_active_ = false;
    bool reverse_video_ = false;
    std::deque<GridRow> history_;
    // Cells of the row that last dropped out of the history, reused for the next blank row.
    std::vector<GridCell> spare_;
    // The cells of the span a move is carrying, kept to spare an allocation per move.
    std::vector<GridCell> moving_;
    GridCell pen_;
    uint64_t last_version_ = 0;
    std::vector<std::u32string> clusters_;
    std::unordered_map<std::u32string, uint32_t> cluster_ids_;
};
