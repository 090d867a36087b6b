// The terminal copies the rows in view from the emulator where they changed; whatever it does,
// what it draws must be what a straightforward full rebuild from the emulator gives. This test
// drives it with randomised output and compares the two after every drawing.
#include "terminal/ssh_terminal.h"
#include "support/test_environment.h"

#include <QRandomGenerator>
#include <QScrollBar>

#include <optional>

namespace {

// A row of the view drawn again from the emulator's sparse rows and cells.
QList<DrawnRun> rebuilt_runs(const SshTerminal& terminal, int row)
{
    const TerminalScreen& screen = *terminal.screen;
    const int history = screen.history_size();
    const int index = history + screen.lines() - terminal.row_count() + row;
    const TerminalRow cells = index < history ? screen.history_row(index) : screen.line(index - history);
    const TerminalCursor cursor = screen.cursor();
    const bool cursor_row = index == history + cursor.y;
    // Rows are sparse, ordered maps from column to cell, so the highest stored column bounds the
    // row. On the cursor's row the bound reaches at least the cursor column, so a cursor beyond
    // the text is still drawn.
    int last = cells.empty() ? -1 : cells.rbegin()->first;
    if (cursor_row)
        last = std::max(last, cursor.x);
    QList<DrawnRun> runs;
    for (int col = 0; col <= last; ++col) {
        const auto found = cells.find(col);
        // A column with no stored cell takes the screen's blank cell.
        const TerminalCell cell = found != cells.end() ? found->second : screen.blank_cell();
        const bool is_cursor = cursor_row && col == cursor.x && !cursor.hidden;
        // A cell without data adds no text and does not end the current run, so equal styles on
        // either side of it merge.
        if (cell.data.isEmpty())
            continue;
        // The style comes from the terminal's own cell_style, with the cursor flag set only on the
        // cursor's column and only while the cursor is shown.
        const CellStyle style = SshTerminal::cell_style(cell, is_cursor);
        // Adjacent cells of equal style extend one run; any change of style starts a new run.
        if (!runs.isEmpty() && runs.last().style == style)
            runs.last().text += cell.data;
        else
            runs.append(DrawnRun{cell.data, style});
    }
    return runs;
}

QString describe(const QList<DrawnRun>& runs)
{
    QStringList parts;
    for (const DrawnRun& run : runs)
        parts << QString("'%1' %2/%3%4%5%6%7%8")
                     .arg(run.text, run.style.foreground.name(), run.style.background.name())
                     .arg(run.style.bold ? " b" : "", run.style.italic ? " i" : "", run.style.underline ? " u" : "",
                          run.style.strike_out ? " s" : "", run.style.concealed ? " c" : "");
    return parts.join(", ");
}

// The rows that fit between the margins of the view.
int rows_in_view(const SshTerminal& terminal)
{
    // The integer divisions drop partial rows: a viewport 580 high with a margin of 4 and cells 18
    // high gives (580 − 8) / 18 = 31.
    return (terminal.viewport()->height() - 2 * SshTerminal::MARGIN) / int(terminal.cell_size().height());
}

// Empty when every row in view is drawn as the full rebuild draws it, else the first difference.
QString difference(const SshTerminal& terminal)
{
    const QScrollBar* bar = terminal.verticalScrollBar();
    const int top = bar->value();
    // The scroll value is the first row in view; near the end fewer rows than fit may remain, so
    // the count is capped by the rows left.
    const int shown = std::min(terminal.row_count() - top, rows_in_view(terminal));
    for (int row = top; row < top + shown; ++row) {
        const QList<DrawnRun> drawn = terminal.drawn_runs(row);
        const QList<DrawnRun> rebuilt = rebuilt_runs(terminal, row);
        // A different run count is reported at once; otherwise runs are compared pair by pair on
        // text and style, and the first mismatching row is reported whole.
        if (drawn.size() != rebuilt.size())
            return QString("row %1 drawn [%2], full rebuild [%3]").arg(row).arg(describe(drawn), describe(rebuilt));
        for (int i = 0; i < drawn.size(); ++i) {
            if (drawn[i].text != rebuilt[i].text || !(drawn[i].style == rebuilt[i].style))
                return QString("row %1 drawn [%2], full rebuild [%3]").arg(row).arg(describe(drawn), describe(rebuilt));
        }
    }
    return QString();
}

// Random terminal output: text, colours, attributes, cursor moves, erasing, scrolling regions, the
// alternate screen, hidden cursor, reverse video and floods that overflow the history.
class OutputGenerator {
public:
    // Seeding makes each seed replay exactly the same output, so a failing seed can be run again.
    explicit OutputGenerator(quint32 seed) : random_(seed) {}

    int below(int n) { return static_cast<int>(random_.bounded(n)); }
    // below gives 0 to n − 1, and between includes both ends, so between(1, 4) gives 1, 2, 3 or 4.
    int between(int low, int high) { return low + below(high - low + 1); }

    QString next(int lines, int columns)
    {
        // One draw out of 100 chooses the kind: 22 text, 18 line controls, 15 SGR, 11 absolute
        // moves, 5 relative moves, 9 erase, insert and delete, 4 scroll regions, 3 scrolls, index
        // and cursor save/restore, 2 alternate screen, 3 cursor visibility, 1 each for reverse
        // video and insert mode, and the last 6 floods.
        const int pick = below(100);
        if (pick < 22)
            return text();
        if (pick < 40)
            return QStringList{"\r\n", "\r\n", "\n", "\r", "\b", "\t", "\x1b" "D", "\x1b" "E"}[below(8)];
        if (pick < 55)
            return sgr();
        // Coordinates go up to two past the screen's size, so moves beyond the edge are exercised
        // too.
        if (pick < 66)
            return QString("\x1b[%1;%2H").arg(between(1, lines + 2)).arg(between(1, columns + 2));
        if (pick < 71)
            return QString("\x1b[%1%2").arg(between(0, 6)).arg(QString("ABCD").at(below(4)));
        if (pick < 80)
            return QString("\x1b[%1%2").arg(between(0, 3)).arg(QString("JKX@PLM").at(below(7)));
        if (pick < 84) {
            const int top = between(1, lines);
            // A third of the time the region is reset; otherwise its bottom may lie one past the
            // last line.
            return below(3) == 0 ? QString("\x1b[r")
                                 : QString("\x1b[%1;%2r").arg(top).arg(between(top, lines + 1));
        }
        if (pick < 87)
            return QStringList{"\x1b[2S", "\x1b[T", "\x1b" "M", "\x1b" "7", "\x1b" "8"}[below(5)];
        if (pick < 89)
            return below(2) ? "\x1b[?1049h" : "\x1b[?1049l";
        if (pick < 92)
            return below(2) ? "\x1b[?25l" : "\x1b[?25h";
        if (pick < 93)
            return below(2) ? "\x1b[?5h" : "\x1b[?5l";
        if (pick < 94)
            return below(2) ? "\x1b[4h" : "\x1b[4l";
        return flood();
    }

private:
    QString text()
    {
        // These are mixed in at one character in 25, among printable ASCII.
        static const QStringList extras{"中文", "e\u0301", "😀", "\u2029", "ﾊ", "日本語テキスト",
                                        "👨\u200d👩\u200d👧", "❤\ufe0f", "┌─┬─┐", "▀▄█░", "x\u200by"};
        QString result;
        const int length = between(1, 40);
        for (int i = 0; i < length; ++i) {
            if (below(25) == 0)
                result += extras[below(extras.size())];
            else
                result += QChar(between(0x21, 0x7e));
            if (below(6) == 0)
                result += ' ';
        }
        return result;
    }

    QString sgr()
    {
        switch (below(8)) {
        case 0:
            return QString("\x1b[%1m").arg(between(30, 37));
        case 1:
            return QString("\x1b[%1m").arg(between(90, 97));
        case 2:
            return QString("\x1b[%1m").arg(below(2) ? between(40, 47) : between(100, 107));
        case 3:
            // This is the 256-colour form; the next case gives the direct-colour form in both
            // semicolon and colon syntax.
            return QString("\x1b[%1;5;%2m").arg(below(2) ? 38 : 48).arg(below(256));
        case 4:
            return QString(below(2) ? "\x1b[%1;2;%2;%3;%4m" : "\x1b[%1:2::%2:%3:%4m")
                .arg(below(2) ? 38 : 48)
                .arg(below(256))
                .arg(below(256))
                .arg(below(256));
        case 5:
            // The attribute codes and their resets are picked with equal chance.
            return QString("\x1b[%1m").arg(QList<int>{1, 2, 3, 4, 7, 8, 9, 22, 23, 24, 27, 28, 29}[below(13)]);
        case 6:
            return QString("\x1b[%1m").arg(below(2) ? 39 : 49);
        default:
            return "\x1b[0m";
        }
    }

    QString flood()
    {
        // Half of the floods leave the alternate screen and scroll region first, so that their
        // lines reach the history.
        QString result = below(2) ? "\x1b[?1049l\x1b[r" : "";
        // Between 20 and 700 lines, often more than the screen holds, so scrolling and the history
        // limit are reached. Every third line starts with a green number that is reset straight
        // after.
        const int count = between(20, 700);
        for (int i = 0; i < count; ++i) {
            if (i % 3 == 0)
                result += QString("\x1b[32m%1\x1b[0m ").arg(i);
            result += QString("flood line %1 of %2\r\n").arg(i).arg(count);
        }
        return result;
    }

    QRandomGenerator random_;
};

}  // namespace

class TerminalOracleTest : public QObject {
    Q_OBJECT
private slots:
    void randomised_output_matches_full_rebuild_data();
    void randomised_output_matches_full_rebuild();
};

void TerminalOracleTest::randomised_output_matches_full_rebuild_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u})
        QTest::newRow(qPrintable(QString("seed %1").arg(seed))) << seed;
}

void TerminalOracleTest::randomised_output_matches_full_rebuild()
{
    QFETCH(quint32, seed);
    SshTerminal terminal;
    terminal.resize(1200, 600);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    // The widget keeps its size; the emulator is set to 30 lines by 90 columns, and later resizes
    // change only the emulator.
    terminal.screen->resize(30, 90);

    OutputGenerator generate(seed);
    int renders = 0;
    bool overflowed = false;
    bool scrolled_up = false;
    for (int step = 0; step < 160; ++step) {
        // Each step has a 4% chance of an emulator resize, an 8% chance of a jump of the scroll
        // bar, and otherwise feeds one to four generated chunks.
        const int action = generate.below(100);
        QScrollBar* bar = terminal.verticalScrollBar();
        if (action < 4) {
            terminal.screen->resize(generate.between(5, 40), generate.between(20, 100));
        } else if (action < 12) {
            const int value = generate.between(bar->minimum(), bar->maximum());
            bar->setValue(value);
            // Only a value four or more rows above the bottom counts as scrolled up, because
            // closer values are taken back to the bottom on the next render.
            scrolled_up = scrolled_up || bar->maximum() - value >= 4;
        } else {
            QString chunk;
            for (int i = generate.between(1, 4); i > 0; --i)
                chunk += generate.next(terminal.screen->lines(), terminal.screen->columns());
            terminal.screen->feed(chunk);
        }
        // Only about half of the steps render and check, so several changes often pile up between
        // two renders.
        if (generate.below(10) < 5) {
            // A reader less than four rows from the bottom is taken there, one further up stays
            // as far from it.
            const int distance = bar->maximum() - bar->value();
            // The distance is measured before render_screen, which brings the new rows into the
            // view and moves the scroll bar.
            terminal.render_screen();
            ++renders;
            const int maximum = std::max(0, terminal.row_count() - rows_in_view(terminal));
            QCOMPARE(bar->maximum(), maximum);
            // For example, a maximum of 200 at value 150 is a distance of 50; if 30 rows arrive,
            // the maximum becomes 230 and the value must be 180. At value 198, the value must
            // instead follow the bottom to 230.
            QCOMPARE(bar->value(), distance < 4 ? maximum : std::max(0, maximum - distance));
            const QString diff = difference(terminal);
            QVERIFY2(diff.isEmpty(), qPrintable(QString("step %1: %2").arg(step).arg(diff)));
            // The history reaching the HISTORY size shows it filled to its limit at least once.
            overflowed = overflowed || terminal.screen->history_size() == SshTerminal::HISTORY;
        }
    }
    // About half of the 160 steps render, so more than 40 checks are expected.
    QVERIFY(renders > 40);
    // The run went through the cases that matter most, or it proved less than it seems.
    QVERIFY(overflowed);
    QVERIFY(scrolled_up);
}

KESTRUNE_TEST_MAIN(TerminalOracleTest)
#include "test_terminal_oracle.moc"
