// What the terminal paints: every glyph on the grid of cells whatever font it comes from, lines
// and blocks that fill their cells, and the attributes that change how text looks.
#include "terminal/ssh_terminal.h"
#include "support/test_environment.h"

#include <QDir>
#include <QImage>

namespace {

struct Painted {
    Painted()
    {
        terminal.resize(800, 400);
        terminal.show();
    }
    // The terminal's viewport as painted now.
    QImage paint()
    {
        terminal.render_screen();
        return terminal.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QRect cells(int row, int column, int count = 1) const
    {
        const QSizeF cell = terminal.cell_size();
        const int width = int(cell.width());
        const int height = int(cell.height());
        return QRect(SshTerminal::MARGIN + column * width, SshTerminal::MARGIN + row * height, count * width, height);
    }
    SshTerminal terminal;
};

QImage part(const QImage& image, const QRect& rect)
{
    return image.copy(rect);
}

// How many pixels of the rectangle are not the background colour.
int inked(const QImage& image, const QRect& rect, const QColor& background = QColor(SshTerminal::DEFAULT_BG))
{
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += QColor(image.pixel(x, y)) != background ? 1 : 0;
    }
    return count;
}

}  // namespace

class TerminalDrawingTest : public QObject {
    Q_OBJECT
private slots:
    void glyphs_stay_on_the_grid_data();
    void glyphs_stay_on_the_grid();
    void lines_meet_across_rows_and_cells();
    void blocks_fill_their_cells();
    void concealed_text_is_not_drawn();
    void faint_text_is_drawn_half_way();
};

void TerminalDrawingTest::glyphs_stay_on_the_grid_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("columns");
    // Characters of other fonts than the terminal's, narrow and wide, and the replacement box a
    // font without the character draws: what follows them stays in its columns.
    QTest::newRow("CJK") << QString("中文") << 4;
    QTest::newRow("emoji") << QString("😀") << 2;
    QTest::newRow("runic, from another font") << QString("ᚠᚢ") << 2;
    QTest::newRow("private use, no font has it") << QString("\ue000") << 1;
    QTest::newRow("with a mark") << QString("e\u0301\u0323") << 1;
}

void TerminalDrawingTest::glyphs_stay_on_the_grid()
{
    QFETCH(QString, before);
    QFETCH(int, columns);
    Painted painted;
    const QString after = "xyz|#@";
    painted.terminal.feed(before + after + "\r\n" + QString(columns, 'a') + after);
    const QImage image = painted.paint();
    const QRect first = painted.cells(0, columns, after.size());
    const QRect second = painted.cells(1, columns, after.size());
    QVERIFY(inked(image, first) > 0);
    if (part(image, first) != part(image, second))
        image.save(QDir::temp().filePath(QString("terminal-grid-%1.png").arg(QTest::currentDataTag())));
    QCOMPARE(part(image, first), part(image, second));
}

void TerminalDrawingTest::lines_meet_across_rows_and_cells()
{
    Painted painted;
    // A frame as vim, mc and tmux draw one.
    painted.terminal.feed("┌──┐\r\n│  │\r\n│  │\r\n└──┘");
    const QImage image = painted.paint();
    const QColor line(SshTerminal::DEFAULT_FG);
    // Down the left side, every pixel row from the top line to the bottom one has ink.
    const QRect left_side = painted.cells(0, 0).united(painted.cells(3, 0));
    int column = -1;
    for (int x = left_side.left(); x <= left_side.right() && column < 0; ++x) {
        if (QColor(image.pixel(x, painted.cells(1, 0).center().y())) == line)
            column = x;
    }
    QVERIFY(column >= 0);
    const int top = painted.cells(0, 0).center().y();
    const int bottom = painted.cells(3, 0).center().y();
    for (int y = top; y <= bottom; ++y)
        QVERIFY2(QColor(image.pixel(column, y)) == line, qPrintable(QString("gap at y %1").arg(y)));
    // Along the top, every pixel column from the left corner to the right one has ink.
    int row = -1;
    for (int y = painted.cells(0, 1).top(); y <= painted.cells(0, 1).bottom() && row < 0; ++y) {
        if (QColor(image.pixel(painted.cells(0, 1).center().x(), y)) == line)
            row = y;
    }
    QVERIFY(row >= 0);
    for (int x = column; x <= painted.cells(0, 3).center().x(); ++x)
        QVERIFY2(QColor(image.pixel(x, row)) == line, qPrintable(QString("gap at x %1").arg(x)));
}

void TerminalDrawingTest::blocks_fill_their_cells()
{
    Painted painted;
    painted.terminal.feed("\x1b[31m██\r\n██\x1b[0m\r\n▀▄");
    const QImage image = painted.paint();
    const QRect full = painted.cells(0, 0, 2).united(painted.cells(1, 0, 2));
    QCOMPARE(inked(image, full, QColor("#cc5555")), 0);
    // The upper and lower halves together cover the cell once.
    const QRect upper = painted.cells(2, 0);
    const QRect lower = painted.cells(2, 1);
    QCOMPARE(inked(image, upper) + inked(image, lower), upper.width() * upper.height());
}

void TerminalDrawingTest::concealed_text_is_not_drawn()
{
    Painted painted;
    painted.terminal.feed("\x1b[8mSECRET\x1b[28m shown\r\n");
    const QImage image = painted.paint();
    QCOMPARE(inked(image, painted.cells(0, 0, 6)), 0);
    QVERIFY(inked(image, painted.cells(0, 7, 5)) > 0);
    QCOMPARE(painted.terminal.row_text(0), QString("SECRET shown"));
    QVERIFY(painted.terminal.drawn_runs(0).first().style.concealed);
}

void TerminalDrawingTest::faint_text_is_drawn_half_way()
{
    Painted painted;
    painted.terminal.feed("\x1b[38;2;255;255;255;48;2;0;0;0mMMMM\x1b[2mMMMM");
    const QImage image = painted.paint();
    const auto brightest = [&](const QRect& rect) {
        int most = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x)
                most = std::max(most, qGray(image.pixel(x, y)));
        }
        return most;
    };
    QCOMPARE(brightest(painted.cells(0, 0, 4)), 255);
    const int faint = brightest(painted.cells(0, 4, 4));
    QVERIFY2(faint >= 120 && faint <= 135, qPrintable(QString::number(faint)));
}

KESTRUNE_TEST_MAIN(TerminalDrawingTest)
#include "test_terminal_drawing.moc"
