#pragma once

#include <QFont>
#include <QHash>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QVector>

// The glyphs of what a terminal's cells show, each character placed in its own cells: a narrow
// character in one, a wide one in two, whatever font the glyph comes from. A glyph narrower than
// its cells is centred in them, a wider or taller one (a fallback font's) is scaled down to fit,
// so that everything after it on the row stays on the grid.
class GlyphCache {
public:
    // One font's glyphs of a character, at positions from the left edge of its first cell and
    // from the baseline.
    struct Run {
        QRawFont font;
        QVector<quint32> indexes;
        QVector<QPointF> positions;
    };
    struct Glyphs {
        QVector<Run> runs;
        // Less than 1 when the glyphs are drawn smaller than the font has them; they are then
        // drawn from the top of the cell down by their height above the baseline.
        qreal scale = 1;
        qreal ascent = 0;
        qreal descent = 0;
    };

    // Forgets every glyph: the font or the cell size changed.
    void set_font(const QFont& font, int cell_width, int cell_height);

    // A character below U+110000 without marks.
    const Glyphs& glyphs(char32_t cp, int cells, bool bold, bool italic);
    // A character with its marks, or any other text that shares its cells.
    const Glyphs& glyphs(const QString& text, int cells, bool bold, bool italic);

private:
    Glyphs lay_out(const QString& text, int cells, bool bold, bool italic) const;

    QFont font_;
    int cell_width_ = 1;
    int cell_height_ = 1;
    QHash<quint32, Glyphs> characters_;
    QHash<QString, Glyphs> clusters_;
};
