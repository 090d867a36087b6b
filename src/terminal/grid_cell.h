#pragma once

#include <QString>

#include <cstdint>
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
    FAINT = 128,     // SGR 2: drawn half way to the background
    CONCEAL = 256,   // SGR 8: the text is not drawn
};
constexpr uint16_t SHOWN = BOLD | ITALICS | UNDERSCORE | STRIKETHROUGH | REVERSE | FAINT | CONCEAL;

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

namespace grid {
// Whether a cell draws exactly like the blank cell; flip applies the screen-wide reverse video.
inline bool is_blank(const GridCell& cell, bool flip)
{
    const uint16_t shown = (cell.attrs ^ (flip ? REVERSE : 0)) & (SHOWN | WIDE);
    return cell.ch == U' ' && cell.fg == DEFAULT_COLOR && cell.bg == DEFAULT_COLOR && shown == 0;
}
}  // namespace grid

struct GridRow {
    std::vector<GridCell> cells;
    // Renewed on every change of the cells, never reused: rows with equal versions look the same.
    uint64_t version = 0;
    // Every cell from this column on is the blank cell, so that clearing and storing a row touch
    // only what was written (a flood of short lines writes a few cells of each).
    int used = 0;
    // The text goes on in the next row: the cursor wrapped at the right edge.
    bool wrapped = false;
};
