#include "terminal/glyph_cache.h"

#include <QGlyphRun>
#include <QTextLayout>

#include <algorithm>

namespace {

// The style bits of a key, above the 21 bits of a code point.
quint32 style_bits(int cells, bool bold, bool italic)
{
    return (cells > 1 ? 1u << 29 : 0u) | (bold ? 1u << 30 : 0u) | (italic ? 1u << 31 : 0u);
}

QString style_prefix(int cells, bool bold, bool italic)
{
    return QString(QChar(u'0' + (cells > 1 ? 1 : 0) + (bold ? 2 : 0) + (italic ? 4 : 0)));
}

}  // namespace

void GlyphCache::set_font(const QFont& font, int cell_width, int cell_height)
{
    font_ = font;
    cell_width_ = cell_width;
    cell_height_ = cell_height;
    characters_.clear();
    clusters_.clear();
}

const GlyphCache::Glyphs& GlyphCache::glyphs(char32_t cp, int cells, bool bold, bool italic)
{
    const quint32 key = cp | style_bits(cells, bold, italic);
    auto found = characters_.find(key);
    if (found == characters_.end())
        found = characters_.insert(key, lay_out(QString::fromUcs4(&cp, 1), cells, bold, italic));
    return *found;
}

const GlyphCache::Glyphs& GlyphCache::glyphs(const QString& text, int cells, bool bold, bool italic)
{
    const QString key = style_prefix(cells, bold, italic) + text;
    auto found = clusters_.find(key);
    if (found == clusters_.end())
        found = clusters_.insert(key, lay_out(text, cells, bold, italic));
    return *found;
}

namespace {

// The glyphs of the text in one line, their positions from the baseline, and their width.
struct Shaped {
    QVector<GlyphCache::Run> runs;
    qreal width = 0;
    qreal ascent = 0;
    qreal descent = 0;
};

Shaped shape(const QString& text, const QFont& font)
{
    Shaped shaped;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return shaped;
    }
    line.setLineWidth(1e6);
    layout.endLayout();
    for (const QGlyphRun& glyphs : layout.glyphRuns()) {
        GlyphCache::Run run;
        run.font = glyphs.rawFont();
        run.indexes = glyphs.glyphIndexes();
        run.positions = glyphs.positions();
        for (QPointF& position : run.positions)
            position.ry() -= line.ascent();
        shaped.ascent = std::max(shaped.ascent, run.font.ascent());
        shaped.descent = std::max(shaped.descent, run.font.descent());
        shaped.runs.append(run);
    }
    shaped.width = line.naturalTextWidth();
    return shaped;
}

// Where the glyphs put ink, from the pen position and the baseline.
QRectF ink(const QVector<GlyphCache::Run>& runs)
{
    QRectF bounds;
    for (const GlyphCache::Run& run : runs) {
        for (int i = 0; i < run.indexes.size(); ++i)
            bounds |= run.font.boundingRect(run.indexes[i]).translated(run.positions[i]);
    }
    return bounds;
}

void shift(QVector<GlyphCache::Run>& runs, qreal dx)
{
    for (GlyphCache::Run& run : runs) {
        for (QPointF& position : run.positions)
            position.rx() += dx;
    }
}

}  // namespace

GlyphCache::Glyphs GlyphCache::lay_out(const QString& text, int cells, bool bold, bool italic) const
{
    QFont font = font_;
    font.setBold(bold);
    font.setItalic(italic);
    const QVector<uint> code_points = text.toUcs4();
    Shaped shaped = shape(QString::fromUcs4(code_points.constData(), 1), font);
    // Marks are drawn over their character, each centred on its ink, as xterm draws them: fonts
    // that cannot place a mark themselves set it after the character, in the next cell.
    const qreal base_centre = ink(shaped.runs).center().x();
    for (int i = 1; i < code_points.size(); ++i) {
        Shaped mark = shape(QString::fromUcs4(code_points.constData() + i, 1), font);
        const QRectF mark_ink = ink(mark.runs);
        if (mark_ink.isEmpty())
            continue;
        shift(mark.runs, base_centre - mark_ink.center().x());
        shaped.runs += mark.runs;
        shaped.ascent = std::max(shaped.ascent, mark.ascent);
        shaped.descent = std::max(shaped.descent, mark.descent);
    }
    Glyphs glyphs;
    glyphs.runs = shaped.runs;
    glyphs.ascent = shaped.ascent;
    glyphs.descent = shaped.descent;
    const qreal span = cells * cell_width_;
    // A glyph that would stand out of its cells is made smaller, never larger.
    const qreal height = shaped.ascent + shaped.descent;
    glyphs.scale = std::min<qreal>({1.0, shaped.width > 0 ? span / shaped.width : 1.0,
                                    height > cell_height_ * 1.15 ? cell_height_ / height : 1.0});
    shift(glyphs.runs, (span - shaped.width * glyphs.scale) / 2 / glyphs.scale);
    return glyphs;
}
