// The terminal updates its document row by row; whatever it does, the document must be the one a
// straightforward full rebuild from the emulator gives. This test drives both with the same
// randomised output and compares them after every drawing.
#include "terminal/ssh_terminal.h"
#include "support/test_environment.h"

#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <optional>
#include <tuple>

namespace {

// The whole document drawn again from the emulator: history, then the screen, one block each.
void full_render(SshTerminal& terminal)
{
    VtermScreen& screen = *terminal.screen;
    QScrollBar* bar = terminal.verticalScrollBar();
    const int distance = bar->maximum() - bar->value();
    const bool at_bottom = distance < 4;

    QList<TerminalRow> rows;
    for (int i = 0; i < screen.history_size(); ++i)
        rows.append(screen.history_row(i));
    for (int y = 0; y < screen.lines(); ++y)
        rows.append(screen.line(y));
    const TerminalCursor cursor = screen.cursor();
    const int cursor_row = screen.history_size() + cursor.y;

    terminal.setUpdatesEnabled(false);
    terminal.clear();
    QTextCursor text_cursor(terminal.document());
    // One edit block only spares the layout work of every single insert; the text is the same.
    text_cursor.beginEditBlock();
    for (int r = 0; r < rows.size(); ++r) {
        const TerminalRow& row = rows[r];
        int last = row.empty() ? -1 : row.rbegin()->first;
        if (r == cursor_row)
            last = std::max(last, cursor.x);
        using Key = std::tuple<QString, QString, bool, bool, bool, bool, bool, bool>;
        std::optional<Key> run_key;
        QTextCharFormat run_format;
        QString run_text;
        for (int col = 0; col <= last; ++col) {
            const auto found = row.find(col);
            const TerminalCell cell = found != row.end() ? found->second : screen.blank_cell();
            const bool is_cursor = r == cursor_row && col == cursor.x && !cursor.hidden;
            const Key key{cell.fg,        cell.bg,         cell.bold,    cell.italics,
                          cell.underscore, cell.strikethrough, cell.reverse, is_cursor};
            if (!run_key || key != *run_key) {
                text_cursor.insertText(run_text, run_format);
                run_text.clear();
                run_key = key;
                run_format = SshTerminal::char_format(cell, is_cursor);
            }
            run_text += cell.data;
        }
        if (!run_text.isEmpty())
            text_cursor.insertText(run_text, run_format);
        if (r != rows.size() - 1)
            text_cursor.insertBlock();
    }
    text_cursor.endEditBlock();
    terminal.setUpdatesEnabled(true);
    bar->setValue(at_bottom ? bar->maximum() : std::max(bar->minimum(), bar->maximum() - distance));
}

struct Piece {
    QString text;
    QTextCharFormat format;
};

// Adjacent fragments of one format are one piece: the document may or may not have joined them.
QList<Piece> pieces(const QTextBlock& block)
{
    QList<Piece> result;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!result.isEmpty() && result.last().format == fragment.charFormat())
            result.last().text += fragment.text();
        else
            result.append(Piece{fragment.text(), fragment.charFormat()});
    }
    return result;
}

QString describe(const QTextCharFormat& format)
{
    QStringList parts;
    const auto properties = format.properties();
    for (auto it = properties.begin(); it != properties.end(); ++it)
        parts << QString("%1=%2").arg(it.key()).arg(it.value().toString());
    return parts.join(' ');
}

// Empty when the two documents and scroll positions are the same, else the first difference.
QString difference(SshTerminal& incremental, SshTerminal& oracle)
{
    QTextDocument* a = incremental.document();
    QTextDocument* b = oracle.document();
    if (a->blockCount() != b->blockCount())
        return QString("block count %1, full rebuild %2").arg(a->blockCount()).arg(b->blockCount());
    QTextBlock x = a->firstBlock();
    QTextBlock y = b->firstBlock();
    for (int index = 0; x.isValid(); ++index, x = x.next(), y = y.next()) {
        if (x.text() != y.text())
            return QString("block %1 text '%2', full rebuild '%3'").arg(index).arg(x.text(), y.text());
        if (x.blockFormat() != y.blockFormat())
            return QString("block %1 paragraph format differs").arg(index);
        if (x.charFormat() != y.charFormat())
            return QString("block %1 block format [%2], full rebuild [%3]")
                .arg(index)
                .arg(describe(x.charFormat()), describe(y.charFormat()));
        const QList<Piece> p = pieces(x);
        const QList<Piece> q = pieces(y);
        for (int i = 0; i < std::max(p.size(), q.size()); ++i) {
            if (i >= p.size() || i >= q.size())
                return QString("block %1 '%2' has %3 pieces, full rebuild %4; last '%5' [%6]")
                    .arg(index)
                    .arg(x.text())
                    .arg(p.size())
                    .arg(q.size())
                    .arg(i < p.size() ? p[i].text : q[i].text)
                    .arg(describe(i < p.size() ? p[i].format : q[i].format));
            if (p[i].text != q[i].text || p[i].format != q[i].format)
                return QString("block %1 piece %2 '%3' [%4], full rebuild '%5' [%6]")
                    .arg(index)
                    .arg(i)
                    .arg(p[i].text, describe(p[i].format), q[i].text, describe(q[i].format));
        }
    }
    const QScrollBar* s = incremental.verticalScrollBar();
    const QScrollBar* t = oracle.verticalScrollBar();
    if (s->value() != t->value() || s->maximum() != t->maximum())
        return QString("scroll %1 of %2, full rebuild %3 of %4")
            .arg(s->value())
            .arg(s->maximum())
            .arg(t->value())
            .arg(t->maximum());
    return QString();
}

// Random terminal output: text, colours, attributes, cursor moves, erasing, scrolling regions, the
// alternate screen, hidden cursor, reverse video and floods that overflow the history.
class OutputGenerator {
public:
    explicit OutputGenerator(quint32 seed) : random_(seed) {}

    int below(int n) { return static_cast<int>(random_.bounded(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }

    QString next(int lines, int columns)
    {
        const int pick = below(100);
        if (pick < 22)
            return text();
        if (pick < 40)
            return QStringList{"\r\n", "\r\n", "\n", "\r", "\b", "\t", "\x1b" "D", "\x1b" "E"}[below(8)];
        if (pick < 55)
            return sgr();
        if (pick < 66)
            return QString("\x1b[%1;%2H").arg(between(1, lines + 2)).arg(between(1, columns + 2));
        if (pick < 71)
            return QString("\x1b[%1%2").arg(between(0, 6)).arg(QString("ABCD").at(below(4)));
        if (pick < 80)
            return QString("\x1b[%1%2").arg(between(0, 3)).arg(QString("JKX@PLM").at(below(7)));
        if (pick < 84) {
            const int top = between(1, lines);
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
        static const QStringList extras{"中文", "e\u0301", "😀", "\u2029", "ﾊ", "日本語テキスト"};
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
            return QString("\x1b[%1;5;%2m").arg(below(2) ? 38 : 48).arg(below(256));
        case 4:
            return QString("\x1b[%1;2;%2;%3;%4m")
                .arg(below(2) ? 38 : 48)
                .arg(below(256))
                .arg(below(256))
                .arg(below(256));
        case 5:
            return QString("\x1b[%1m").arg(QList<int>{1, 3, 4, 7, 9, 22, 23, 24, 27, 29}[below(10)]);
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
    SshTerminal incremental;
    SshTerminal oracle;
    for (SshTerminal* terminal : {&incremental, &oracle}) {
        terminal->resize(1200, 600);
        terminal->show();
    }
    QVERIFY(QTest::qWaitForWindowExposed(&incremental));
    QVERIFY(QTest::qWaitForWindowExposed(&oracle));
    // Narrower than the widget, so that no row wraps and the scroll range counts rows.
    for (SshTerminal* terminal : {&incremental, &oracle})
        terminal->screen->resize(30, 90);

    OutputGenerator generate(seed);
    int renders = 0;
    bool overflowed = false;
    bool scrolled_up = false;
    for (int step = 0; step < 160; ++step) {
        const int action = generate.below(100);
        if (action < 4) {
            const int lines = generate.between(5, 40);
            const int columns = generate.between(20, 100);
            incremental.screen->resize(lines, columns);
            oracle.screen->resize(lines, columns);
        } else if (action < 12) {
            QScrollBar* bar = incremental.verticalScrollBar();
            const int value = generate.between(bar->minimum(), bar->maximum());
            bar->setValue(value);
            oracle.verticalScrollBar()->setValue(value);
            scrolled_up = scrolled_up || bar->maximum() - value >= 4;
        } else {
            QString chunk;
            for (int i = generate.between(1, 4); i > 0; --i)
                chunk += generate.next(incremental.screen->lines(), incremental.screen->columns());
            incremental.stream->feed(chunk);
            oracle.stream->feed(chunk);
        }
        if (generate.below(10) < 5) {
            incremental.render_screen();
            full_render(oracle);
            ++renders;
            const QString diff = difference(incremental, oracle);
            QVERIFY2(diff.isEmpty(), qPrintable(QString("step %1: %2").arg(step).arg(diff)));
            overflowed = overflowed || incremental.screen->history_size() == SshTerminal::HISTORY;
        }
    }
    QVERIFY(renders > 40);
    // The run went through the cases that matter most, or it proved less than it seems.
    QVERIFY(overflowed);
    QVERIFY(scrolled_up);
}

KESTRUNE_TEST_MAIN(TerminalOracleTest)
#include "test_terminal_oracle.moc"
