// The drawing side of SshTerminal: the rows in view, cell by cell on a grid of whole pixels.
#include "terminal/ssh_terminal.h"

#include "terminal/box_drawing.h"
#include "terminal/find_bar.h"

#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <array>

namespace {

// The selection as the window's style sheet colours it.
const QColor SELECTION_BACKGROUND("#116b86");

// Built once, on first use, by looking up ANSI_COLORS by name. The index is the 4-bit number
// packed_color takes from a named colour: 0 to 7 are normal and 8 to 15 bright.
const std::array<QColor, 16>& named_colors()
{
    static const std::array<QColor, 16> colors = [] {
        static const char* const NAMES[16] = {
            "black", "red", "green", "brown", "blue", "magenta", "cyan", "white",
            "brightblack", "brightred", "brightgreen", "brightbrown",
            "brightblue", "brightmagenta", "brightcyan", "brightwhite"};
        std::array<QColor, 16> made;
        for (int i = 0; i < 16; ++i)
            made[static_cast<size_t>(i)] = QColor(SshTerminal::ANSI_COLORS.value(QLatin1String(NAMES[i])));
        return made;
    }();
    return colors;
}

// What SshTerminal::color gives for a colour's text, without making the text.
QColor packed_color(uint32_t packed, bool foreground)
{
    static const QColor default_fg(SshTerminal::DEFAULT_FG);
    static const QColor default_bg(SshTerminal::DEFAULT_BG);
    // DEFAULT_COLOR is tested before the named form. A named colour keeps its index in the low
    // four bits; any other value is read as red, green and blue in bits 16–23, 8–15 and 0–7.
    if (packed == grid::DEFAULT_COLOR)
        return foreground ? default_fg : default_bg;
    if ((packed & 0xff000000u) == grid::NAMED_COLOR)
        return named_colors()[packed & 0x0f];
    return QColor((packed >> 16) & 0xff, (packed >> 8) & 0xff, packed & 0xff);
}

// Glyphs of one font in one colour, drawn together.
struct Batch {
    QRawFont font;
    QColor color;
    QVector<quint32> indexes;
    QVector<QPointF> positions;
};

// Searches linearly for a batch with this font and colour, and appends a new empty one when none
// matches.
Batch& batch_for(std::vector<Batch>& batches, const QRawFont& font, const QColor& color)
{
    for (Batch& batch : batches) {
        if (batch.color == color && batch.font == font)
            return batch;
    }
    batches.push_back(Batch{font, color, {}, {}});
    return batches.back();
}

}  // namespace

// flip inverts the cell's reverse attribute, and the cursor swaps the colours again, so a reverse
// cell under the cursor shows its plain colours. Faint moves the foreground halfway to the
// background: white on black gives (127,127,127). The selection, then each find mark, override the
// colours, so a later mark on the same cell wins. A negative place.row skips both.
CellStyle SshTerminal::style_at(const GridCell& cell, bool flip, bool cursor, const Place& place) const
{
    const uint16_t attrs = cell.attrs ^ (flip ? grid::REVERSE : 0);
    QColor foreground = packed_color(cell.fg, true);
    QColor background = packed_color(cell.bg, false);
    if ((attrs & grid::REVERSE) || cursor)
        std::swap(foreground, background);
    if (attrs & grid::FAINT)
        foreground = QColor((foreground.red() + background.red()) / 2, (foreground.green() + background.green()) / 2,
                            (foreground.blue() + background.blue()) / 2);
    if (place.row >= 0) {
        if (has_selection_ && selected(place)) {
            background = SELECTION_BACKGROUND;
        }
        for (size_t i = 0; i < marks_.size(); ++i) {
            const FindMatch& mark = marks_[i];
            // A mark covers mark.column up to, but not including, mark.column + mark.columns:
            // column 4 with 3 columns covers 4, 5 and 6.
            if (mark.row == place.row && place.column >= mark.column && place.column < mark.column + mark.columns) {
                const bool current = static_cast<int>(i) == current_mark_;
                foreground = QColor(current ? FindBar::CURRENT_FOREGROUND : FindBar::MATCH_FOREGROUND);
                background = QColor(current ? FindBar::CURRENT_BACKGROUND : FindBar::MATCH_BACKGROUND);
            }
        }
    }
    CellStyle style;
    style.foreground = foreground;
    style.background = background;
    style.bold = attrs & grid::BOLD;
    style.italic = attrs & grid::ITALICS;
    style.underline = attrs & grid::UNDERSCORE;
    style.strike_out = attrs & grid::STRIKETHROUGH;
    style.concealed = attrs & grid::CONCEAL;
    return style;
}

void SshTerminal::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // The area is first filled with the default background, which then shows past each row's last
    // cell.
    painter.fillRect(event->rect(), QColor(DEFAULT_BG));
    // Without a screen, the plain_lines_ text is drawn row by row in the default colours.
    if (!screen) {
        painter.setPen(QColor(DEFAULT_FG));
        for (int i = 0; i < static_cast<int>(shown_.size()); ++i) {
            const int row = shown_top_ + i;
            if (row < plain_lines_.size())
                painter.drawText(row_rect(row).translated(0, 0).adjusted(0, 0, viewport()->width(), 0),
                                 Qt::AlignLeft | Qt::AlignTop, plain_lines_[row]);
        }
        return;
    }
    for (int i = 0; i < static_cast<int>(shown_.size()); ++i) {
        const int row = shown_top_ + i;
        const QRect rect = row_rect(row);
        // Rows wholly outside the area to repaint are skipped.
        if (rect.bottom() < event->rect().top() || rect.top() > event->rect().bottom())
            continue;
        paint_row(painter, row, shown_[static_cast<size_t>(i)]);
    }
}

void SshTerminal::paint_row(QPainter& painter, int row, const ShownRow& shown)
{
    const QRect rect = row_rect(row);
    const int top = rect.top();
    // -1 when the cursor is hidden or on another row, so no column matches it.
    const int cursor_column = row == cursor_index_ && !cursor_.hidden ? cursor_.x : -1;
    const qint64 number = shown_first_number_ + (row - shown_top_);
    const int count = static_cast<int>(shown.cells.size());
    // The row is styled out to the cursor's column, using a blank cell past its end, so a cursor
    // beyond the text still gets a block in swapped default colours.
    const int columns = std::max(count, cursor_column + 1);
    std::vector<CellStyle> styles(static_cast<size_t>(columns));
    const GridCell blank;
    for (int col = 0; col < columns; ++col) {
        const GridCell& cell = col < count ? shown.cells[col] : blank;
        styles[static_cast<size_t>(col)] =
            style_at(cell, shown.flip && col < count, col == cursor_column, Place{number, col});
    }
    // Backgrounds, a rectangle per run of one colour.
    for (int col = 0; col < columns;) {
        int end = col + 1;
        while (end < columns && styles[end].background == styles[col].background)
            ++end;
        painter.fillRect(MARGIN + col * cell_width_, top, (end - col) * cell_width_, cell_height_,
                         styles[col].background);
        col = end;
    }
    // Glyphs, each placed in its own cells.
    std::vector<Batch> batches;
    for (int col = 0; col < count; ++col) {
        const GridCell& cell = shown.cells[col];
        const CellStyle& style = styles[col];
        // A continuation cell is covered by the wide glyph to its left, a space needs no glyph,
        // and a concealed cell shows only its background.
        if (cell.ch == grid::CONTINUATION || cell.ch == U' ' || style.concealed)
            continue;
        const int cells = (cell.attrs & grid::WIDE) ? 2 : 1;
        const QRect box(MARGIN + col * cell_width_, top, cells * cell_width_, cell_height_);
        // Characters that box_drawing::draw handles are drawn into the cell box instead of from
        // the font; clusters never go there.
        if (!(cell.ch & grid::CLUSTER) && box_drawing::draw(painter, box, cell.ch, style.foreground))
            continue;
        const GlyphCache::Glyphs& glyphs = (cell.ch & grid::CLUSTER)
            ? glyphs_.glyphs(cell_text(cell), cells, style.bold, style.italic)
            : glyphs_.glyphs(cell.ch, cells, style.bold, style.italic);
        // A scaled glyph is drawn at once, outside the batches. With a cell height of 20, ascent
        // 16, descent 4 and scale 0.5, the height is 10, so the baseline sits 5 + 8 = 13 pixels
        // below the row top.
        if (glyphs.scale < 1) {
            // A glyph too large for its cells, drawn smaller and centred in them.
            const qreal height = (glyphs.ascent + glyphs.descent) * glyphs.scale;
            painter.save();
            painter.setPen(style.foreground);
            painter.translate(box.left(), top + (cell_height_ - height) / 2 + glyphs.ascent * glyphs.scale);
            painter.scale(glyphs.scale, glyphs.scale);
            for (const GlyphCache::Run& run : glyphs.runs) {
                QGlyphRun drawn;
                drawn.setRawFont(run.font);
                drawn.setGlyphIndexes(run.indexes);
                drawn.setPositions(run.positions);
                painter.drawGlyphRun(QPointF(), drawn);
            }
            painter.restore();
            continue;
        }
        // Run positions are offsets from the cell's baseline origin, so they become absolute
        // points before joining a batch.
        const QPointF origin(box.left(), top + baseline_);
        for (const GlyphCache::Run& run : glyphs.runs) {
            Batch& batch = batch_for(batches, run.font, style.foreground);
            batch.indexes += run.indexes;
            for (const QPointF& position : run.positions)
                batch.positions.append(origin + position);
        }
    }
    // One draw call per font and colour pair for the whole row.
    for (const Batch& batch : batches) {
        QGlyphRun drawn;
        drawn.setRawFont(batch.font);
        drawn.setGlyphIndexes(batch.indexes);
        drawn.setPositions(batch.positions);
        painter.setPen(batch.color);
        painter.drawGlyphRun(QPointF(), drawn);
    }
    // Lines under and through the text.
    const int line = std::max(1, cell_height_ / 14);
    for (int col = 0; col < count; ++col) {
        const CellStyle& style = styles[col];
        if (style.concealed || !(style.underline || style.strike_out))
            continue;
        const int x = MARGIN + col * cell_width_;
        if (style.underline)
            painter.fillRect(x, top + std::min(cell_height_ - line, baseline_ + 1), cell_width_, line, style.foreground);
        if (style.strike_out)
            painter.fillRect(x, top + baseline_ - cell_height_ / 4, cell_width_, line, style.foreground);
    }
}
