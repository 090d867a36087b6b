#pragma once

// How many columns a character takes on the screen, as the C library's wcwidth and xterm count
// them, so that the grid and the programs on the server agree on where each character stands.
namespace char_width {

// 0 for combining marks and other characters that join the one before, 2 for wide (East Asian
// wide and fullwidth, emoji) characters, 1 for the rest.
int of(char32_t cp);

// Zero-width characters that xterm drops instead of joining them to the cell before: the
// zero-width space and joiners, the direction marks and embeddings, the word joiner and invisible
// operators, the byte order mark and the interlinear annotation marks.
inline bool ignored(char32_t cp)
{
    return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E)
        || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

}  // namespace char_width
