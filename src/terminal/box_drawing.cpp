/*
 * Draws the box drawing and block element characters U+2500 to U+259F into a cell with painter
 * fills and paths instead of font glyphs, so that they fill the cell and meet their neighbours.
 * Line characters go through a table of arm weights and shapes, decoded by Lines into straight,
 * heavy, double or dashed arms, rounded corners or diagonals; block characters are drawn by
 * block() from eighths of the cell, shades and quadrants. is_drawn tells a caller which characters
 * draw() handles.
 */
#include "terminal/box_drawing.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdint>

namespace {

// For each character of U+2500 to U+257F the weight of its arms, two bits each (0 none, 1 light,
// 2 heavy, 3 double) for up, right, down and left from the low bits on; then in bits 8 to 10 a
// shape: 1 to 3 dashed with 2, 3 or 4 dashes, 4 rounded, 5 to 7 the diagonals.
const uint16_t LINES[128] = {
    0x044, 0x088, 0x011, 0x022, 0x244, 0x288, 0x211, 0x222, 0x344, 0x388, 0x311, 0x322,
    0x014, 0x018, 0x024, 0x028, 0x050, 0x090, 0x060, 0x0a0, 0x005, 0x009, 0x006, 0x00a,
    0x041, 0x081, 0x042, 0x082, 0x015, 0x019, 0x016, 0x025, 0x026, 0x01a, 0x029, 0x02a,
    0x051, 0x091, 0x052, 0x061, 0x062, 0x092, 0x0a1, 0x0a2, 0x054, 0x094, 0x058, 0x098,
    0x064, 0x0a4, 0x068, 0x0a8, 0x045, 0x085, 0x049, 0x089, 0x046, 0x086, 0x04a, 0x08a,
    0x055, 0x095, 0x059, 0x099, 0x056, 0x065, 0x066, 0x096, 0x05a, 0x0a5, 0x069, 0x09a,
    0x0a9, 0x0a6, 0x06a, 0x0aa, 0x144, 0x188, 0x111, 0x122, 0x0cc, 0x033, 0x01c, 0x034,
    0x03c, 0x0d0, 0x070, 0x0f0, 0x00d, 0x007, 0x00f, 0x0c1, 0x043, 0x0c3, 0x01d, 0x037,
    0x03f, 0x0d1, 0x073, 0x0f3, 0x0dc, 0x074, 0x0fc, 0x0cd, 0x047, 0x0cf, 0x0dd, 0x077,
    0x0ff, 0x414, 0x450, 0x441, 0x405, 0x500, 0x600, 0x700, 0x040, 0x001, 0x004, 0x010,
    0x080, 0x002, 0x008, 0x020, 0x048, 0x021, 0x084, 0x012,
};

enum Arm { UP = 0, RIGHT = 1, DOWN = 2, LEFT = 3 };
// Arm weights as stored in two bits of a LINES entry.
enum Weight { NONE = 0, LIGHT = 1, HEAVY = 2, DOUBLE = 3 };

// Draws one line character from its LINES entry, with filled rectangles for straight arms and
// antialiased paths for rounded corners and diagonals.
class Lines {
public:
    Lines(QPainter& painter, const QRect& cell, const QColor& color)
        : painter_(painter), cell_(cell), color_(color)
    {
        // A light stroke is about a ninth of the cell's smaller side, at least one pixel: a 10×20
        // cell gives (10+4)/9 = 1, an 18×36 cell gives 2 and heavy 4. cx_ and cy_ are where a
        // light stroke starts so that it sits centred.
        light_ = std::max(1, (std::min(cell.width(), cell.height()) + 4) / 9);
        heavy_ = light_ * 2;
        cx_ = cell.left() + (cell.width() - light_) / 2;
        cy_ = cell.top() + (cell.height() - light_) / 2;
    }

    // Bits 8 and up pick the shape: 5 to 7 are diagonals, 4 a rounded corner, 1 to 3 arms drawn
    // with 2, 3 or 4 dashes, and 0 solid arms.
    void draw(uint16_t code)
    {
        const int shape = code >> 8;
        if (shape >= 5) {
            diagonals(shape - 4);
            return;
        }
        if (shape == 4) {
            rounded(code);
            return;
        }
        for (int arm = UP; arm <= LEFT; ++arm)
            this->arm(code, arm, shape == 0 ? 1 : shape + 1);
    }

private:
    int weight(uint16_t code, int arm) const { return (code >> (2 * arm)) & 3; }
    int thickness(int weight) const { return weight == HEAVY ? heavy_ : light_; }

    // A stroke along one axis: from..to on that axis, centred on `at` across it.
    void horizontal(int from, int to, int at, int width, int dashes)
    {
        span(from, to, dashes, [&](int a, int b) { painter_.fillRect(a, at, b - a, width, color_); });
    }
    void vertical(int from, int to, int at, int width, int dashes)
    {
        span(from, to, dashes, [&](int a, int b) { painter_.fillRect(at, a, width, b - a, color_); });
    }
    // Fills from..to in one piece, or for dashed lines in dashes/2 equal parts, each trimmed by a
    // quarter at both ends. Example: 4 dashes over 0..10 gives parts 0..5 and 5..10, filled as
    // 1..4 and 6..9.
    template <class Fill>
    void span(int from, int to, int dashes, Fill fill)
    {
        // An empty or reversed span draws nothing.
        if (to <= from)
            return;
        if (dashes <= 1) {
            fill(from, to);
            return;
        }
        // Each arm is half a cell: its dashes are half the dashes of the whole line.
        const int count = std::max(1, dashes / 2);
        const int length = to - from;
        for (int i = 0; i < count; ++i) {
            const int a = from + length * i / count;
            const int b = from + length * (i + 1) / count;
            fill(a + (b - a) / 4, b - (b - a) / 4);
        }
    }

    void arm(uint16_t code, int arm, int dashes)
    {
        const int w = weight(code, arm);
        if (w == NONE)
            return;
        const int left = cell_.left();
        const int right = cell_.left() + cell_.width();
        const int top = cell_.top();
        const int bottom = cell_.top() + cell_.height();
        // Light and heavy arms run from the cell's edge to the far side of the crossing line, so
        // that corners are closed.
        const int reach = std::max({thickness(weight(code, UP)), thickness(weight(code, DOWN)),
                                    thickness(weight(code, LEFT)), thickness(weight(code, RIGHT))});
        // A heavy stroke is centred on the light one: offset (2 - 4)/2 = -1 puts a 4 pixel heavy
        // stroke one pixel before a 2 pixel light one.
        if (w != DOUBLE) {
            const int t = thickness(w);
            const int offset = (light_ - t) / 2;
            switch (arm) {
            case UP: vertical(top, cy_ + reach, cx_ + offset, t, dashes); break;
            // Down and right arms start reach - light_ before the centre stroke so they overlap
            // the crossing stroke from the other side.
            case DOWN: vertical(cy_ - (reach - light_), bottom, cx_ + offset, t, dashes); break;
            case LEFT: horizontal(left, cx_ + reach, cy_ + offset, t, dashes); break;
            case RIGHT: horizontal(cx_ - (reach - light_), right, cy_ + offset, t, dashes); break;
            }
            return;
        }
        // Two lines a gap apart; where they meet other double lines they stop at the inner one
        // and go on to the outer one, as ╔, ╠ and ╬ are drawn.
        const int near = -light_;
        const int far = light_;
        // Picks where a stroke starts at the centre: past the crossing (far) when a double arm
        // lies on side_a, short of it (near) when one lies on side_b, else at the centre.
        const auto end_near = [&](int side_a, int side_b) {
            return weight(code, side_a) == DOUBLE ? far : weight(code, side_b) == DOUBLE ? near : 0;
        };
        switch (arm) {
        case RIGHT:
            horizontal(cx_ + end_near(UP, DOWN), right, cy_ + near, light_, 1);
            horizontal(cx_ + end_near(DOWN, UP), right, cy_ + far, light_, 1);
            break;
        case LEFT:
            // Left and up strokes end at the centre plus light_ less the same choice, mirroring
            // the right and down strokes.
            horizontal(left, cx_ + light_ - end_near(UP, DOWN), cy_ + near, light_, 1);
            horizontal(left, cx_ + light_ - end_near(DOWN, UP), cy_ + far, light_, 1);
            break;
        case DOWN:
            vertical(cy_ + end_near(LEFT, RIGHT), bottom, cx_ + near, light_, 1);
            vertical(cy_ + end_near(RIGHT, LEFT), bottom, cx_ + far, light_, 1);
            break;
        case UP:
            vertical(top, cy_ + light_ - end_near(LEFT, RIGHT), cx_ + near, light_, 1);
            vertical(top, cy_ + light_ - end_near(RIGHT, LEFT), cx_ + far, light_, 1);
            break;
        }
    }

    // A quarter curve with a radius of half the cell's smaller side, bending at the centre with
    // the centre as control point; it runs to the top when UP is set, else the bottom, and to the
    // left when LEFT is set, else the right. Only whether a weight is set is read, and the pen is
    // always light.
    void rounded(uint16_t code)
    {
        const qreal x = cx_ + light_ / 2.0;
        const qreal y = cy_ + light_ / 2.0;
        const qreal radius = std::min(cell_.width(), cell_.height()) / 2.0;
        const qreal vertical_end = weight(code, UP) ? cell_.top() : cell_.top() + cell_.height();
        const qreal horizontal_end = weight(code, LEFT) ? cell_.left() : cell_.left() + cell_.width();
        const qreal dy = weight(code, UP) ? -radius : radius;
        const qreal dx = weight(code, LEFT) ? -radius : radius;
        QPainterPath path(QPointF(x, vertical_end));
        path.lineTo(x, y + dy);
        path.quadTo(x, y, x + dx, y);
        path.lineTo(horizontal_end, y);
        stroke(path);
    }

    // which is the shape less 4: bit 1 draws top right to bottom left, bit 2 top left to bottom
    // right, and 3 draws both.
    void diagonals(int which)
    {
        QPainterPath path;
        const QRectF box(cell_);
        if (which & 1) {
            path.moveTo(box.topRight());
            path.lineTo(box.bottomLeft());
        }
        if (which & 2) {
            path.moveTo(box.topLeft());
            path.lineTo(box.bottomRight());
        }
        stroke(path);
    }

    // The painter is saved and restored so the clip, antialiasing and pen stay local; the clip
    // keeps the stroke inside the cell and the flat cap stops it at the path's ends.
    void stroke(const QPainterPath& path)
    {
        painter_.save();
        painter_.setClipRect(cell_);
        painter_.setRenderHint(QPainter::Antialiasing, true);
        painter_.setPen(QPen(color_, light_, Qt::SolidLine, Qt::FlatCap));
        painter_.setBrush(Qt::NoBrush);
        painter_.drawPath(path);
        painter_.restore();
    }

    QPainter& painter_;
    QRect cell_;
    QColor color_;
    int light_;
    int heavy_;
    int cx_;
    int cy_;
};

// Eighths of the cell, rounded to whole pixels so that neighbouring blocks meet.
int eighths(int length, int count)
{
    // Example: 4 eighths of 15 pixels is (60+4)/8 = 8.
    return (length * count + 4) / 8;
}

// Draws U+2580 to U+259F: upper, lower and left blocks in eighths, the right half and right
// eighth, three shades and the quadrant characters.
void block(QPainter& painter, const QRect& cell, char32_t cp, const QColor& color)
{
    const int x = cell.left();
    const int y = cell.top();
    const int w = cell.width();
    const int h = cell.height();
    const auto fill = [&](int left, int top, int width, int height) {
        painter.fillRect(x + left, y + top, width, height, color);
    };
    if (cp == 0x2580) {
        fill(0, 0, w, eighths(h, 4));
    } else if (cp >= 0x2581 && cp <= 0x2588) {
        // The rest of the cell above an upper block of the other eighths, so that the two meet.
        const int top = eighths(h, static_cast<int>(0x2588 - cp));
        // For U+2588 top is 0, the whole cell; for U+2581 in a 16 pixel cell top is eighths(16, 7)
        // = 14, so the bottom 2 rows fill.
        fill(0, top, w, h - top);
    } else if (cp >= 0x2589 && cp <= 0x258f) {
        // Left blocks run from seven eighths wide at U+2589 down to one eighth at U+258F.
        fill(0, 0, eighths(w, static_cast<int>(0x2590 - cp)), h);
    } else if (cp == 0x2590) {
        const int left = eighths(w, 4);
        fill(left, 0, w - left, h);
    } else if (cp >= 0x2591 && cp <= 0x2593) {
        // The three shades use the color at a quarter, a half and three quarters of its alpha.
        QColor shade = color;
        shade.setAlphaF(color.alphaF() * (cp - 0x2590) / 4.0);
        painter.fillRect(cell, shade);
    } else if (cp == 0x2594) {
        fill(0, 0, w, eighths(h, 1));
    } else if (cp == 0x2595) {
        const int left = eighths(w, 7);
        fill(left, 0, w - left, h);
    } else {
        // Quadrants: upper left, upper right, lower left, lower right.
        static const uint8_t QUADRANTS[] = {0x4, 0x8, 0x1, 0xd, 0x9, 0x7, 0xb, 0x2, 0x6, 0xe};
        // The table is indexed from U+2596; the halves round like the other blocks, and the right
        // and lower quadrants take the rest of the cell so that quadrants meet without gaps.
        const int bits = QUADRANTS[cp - 0x2596];
        const int half_w = eighths(w, 4);
        const int half_h = eighths(h, 4);
        if (bits & 1)
            fill(0, 0, half_w, half_h);
        if (bits & 2)
            fill(half_w, 0, w - half_w, half_h);
        if (bits & 4)
            fill(0, half_h, half_w, h - half_h);
        if (bits & 8)
            fill(half_w, half_h, w - half_w, h - half_h);
    }
}

}  // namespace

// True for every character from U+2500 to U+259F, the range draw() handles.
bool box_drawing::is_drawn(char32_t cp)
{
    return cp >= 0x2500 && cp <= 0x259f;
}

// Returns false without drawing for characters outside that range, leaving them to the font; below
// U+2580 the LINES entry drives the drawing, from U+2580 on the block code does.
bool box_drawing::draw(QPainter& painter, const QRect& cell, char32_t cp, const QColor& color)
{
    if (!is_drawn(cp))
        return false;
    if (cp >= 0x2580)
        block(painter, cell, cp, color);
    else
        Lines(painter, cell, color).draw(LINES[cp - 0x2500]);
    return true;
}
