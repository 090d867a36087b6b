#pragma once

#include <QColor>
#include <QRect>

class QPainter;

// Box-drawing (U+2500 to U+257F) and block (U+2580 to U+259F) characters, drawn as lines and
// rectangles that reach the edges of their cell exactly, as terminals do: a font's own glyphs for
// them rarely fill the cell, and frames drawn with them show gaps between rows.
namespace box_drawing {

bool is_drawn(char32_t cp);
// Draws the character into the cell in that colour; false, drawing nothing, for any other.
bool draw(QPainter& painter, const QRect& cell, char32_t cp, const QColor& color);

}  // namespace box_drawing
