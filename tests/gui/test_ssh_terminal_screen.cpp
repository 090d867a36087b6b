/*
 * Drives SshTerminal through feed, output_port and render_screen, then reads back what it would
 * draw through drawn_runs, row_text, row_rect and the vertical scroll bar. The static color and
 * cell_style functions are checked alone first, then whole rows: cursor cells, a hidden cursor,
 * run splitting, history trimming and the rule for following the bottom. Geometry tests show the
 * widget and compare its cell counts with the viewport and the terminal_resized signal. The
 * threaded tests feed a TerminalPort from a worker thread and count the queued calls posted to the
 * widget, showing that a burst arrives as one update.
 */
#include "terminal/ssh_terminal.h"
#include "terminal/terminal_preferences.h"
#include "support/test_environment.h"

#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace {

// The part of a DrawnRun that these tests compare: its text, both colors and two of its flags; the
// other style fields are ignored.
struct Piece {
    QString text;
    QColor fg;
    QColor bg;
    bool bold;
    bool underline;
};

// Copies the runs of one row in drawing order, so a row of plain text followed by a cursor cell
// yields two Pieces.
QList<Piece> pieces(const SshTerminal& terminal, int row)
{
    QList<Piece> result;
    for (const DrawnRun& run : terminal.drawn_runs(row))
        result.append(Piece{run.text, run.style.foreground, run.style.background, run.style.bold,
                            run.style.underline});
    return result;
}

QString numbered_lines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString("line %1\r\n").arg(i);
    return text;
}

// Counts the calls posted to an object, which is how output fed on another thread announces itself.
class PostedCalls : public QObject {
public:
    // Reset to 0 by a test just before the feeding it measures.
    int count = 0;
    // Counts QEvent::MetaCall, the event a queued call is delivered as, and returns false so the
    // call still reaches the widget.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

// The default foreground and background that cell_style gives "default"; a cell under the cursor
// is drawn with the two swapped.
const QColor FG("#d7e5e9");
const QColor BG("#020b11");

}  // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills the rows that the slot of
// the same name without the suffix is then run once for.
class SshTerminalScreenTest : public QObject {
    Q_OBJECT
private slots:
    void construction_settings();
    void empty_screen_draws_the_cursor_cell();
    void color_data();
    void color();
    void cell_style_data();
    void cell_style();
    void reversed_cell_under_the_cursor_is_swapped_once();
    void hidden_cursor_row_reaches_the_cursor_column();
    void different_attributes_split_runs();
    void newest_2000_rows_remain();
    void history_length_follows_the_preference();
    void scroll_position_rule_data();
    void scroll_position_rule();
    void resize_sets_columns_and_rows_with_limits();
    void every_row_and_column_fits_the_view_data();
    void every_row_and_column_fits_the_view();
    void first_output_is_drawn_at_once_and_a_burst_later();
    void plain_text_mode_without_emulator();
    void output_fed_on_another_thread_is_shown_once_a_frame();
    void output_of_a_closed_port_is_dropped();
};

void SshTerminalScreenTest::construction_settings()
{
    SshTerminal terminal;
    QCOMPARE(terminal.objectName(), QString("terminal"));
    QCOMPARE(terminal.focusPolicy(), Qt::StrongFocus);
    QCOMPARE(terminal.contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(terminal.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(terminal.parent() == nullptr);
    QStringList keys;
    for (QShortcut* shortcut : terminal.navigation_shortcuts) {
        QCOMPARE(shortcut->parent(), &terminal);
        QCOMPARE(shortcut->context(), Qt::WidgetWithChildrenShortcut);
        keys << shortcut->key().toString();
    }
    // QCOMPARE on lists checks order as well, so the shortcuts must be created in exactly this
    // order.
    QCOMPARE(keys, (QStringList{"Up", "Down", "Ctrl+V", "Ctrl+Shift+V", "Shift+Ins", "Ctrl+Shift+C",
                                "Ctrl+Ins", "Tab", "Shift+Tab"}));
    QVERIFY(terminal.screen);
    QCOMPARE(terminal.screen->columns(), 120);
    QCOMPARE(terminal.screen->lines(), 36);
    QCOMPARE(terminal.screen->grid().history_limit(), 2000);
}

void SshTerminalScreenTest::empty_screen_draws_the_cursor_cell()
{
    SshTerminal terminal;
    // Nothing fed: row 0 is a single one-cell run, the cursor at column 0 in swapped colors, and
    // the other 35 rows hold no text; with no history the row count equals the screen's 36 lines.
    terminal.render_screen();
    QCOMPARE(terminal.row_count(), 36);
    const QList<Piece> first = pieces(terminal, 0);
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0].text, QString(" "));
    QCOMPARE(first[0].fg, BG);
    QCOMPARE(first[0].bg, FG);
    for (int row = 1; row < terminal.row_count(); ++row)
        QVERIFY(terminal.row_text(row).isEmpty());
}

void SshTerminalScreenTest::color_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // "#123456" is the fallback passed below; the rows show it returned for "default", unknown
    // names, lengths other than six and a leading '#', so only six bare hex digits in either case,
    // or a known name, give a color of their own.
    QTest::newRow("default") << "default" << "#123456";
    QTest::newRow("hex") << "ff8800" << "#ff8800";
    QTest::newRow("hex upper case") << "FF8800" << "#ff8800";
    QTest::newRow("brown") << "brown" << "#d4b35f";
    QTest::newRow("bright black") << "brightblack" << "#777777";
    QTest::newRow("unknown name") << "yellow" << "#123456";
    QTest::newRow("five digits") << "ff880" << "#123456";
    QTest::newRow("seven digits") << "ff88000" << "#123456";
    QTest::newRow("with hash") << "#ff8800" << "#123456";
}

void SshTerminalScreenTest::color()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(SshTerminal::color(value, "#123456"), QColor(expected));
    // Checked on every row, though it does not depend on the row's data.
    QCOMPARE(SshTerminal::ANSI_COLORS.size(), 16);
}

void SshTerminalScreenTest::cell_style_data()
{
    QTest::addColumn<QString>("fg");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<bool>("cursor");
    QTest::addColumn<QString>("shown_fg");
    QTest::addColumn<QString>("shown_bg");
    QTest::newRow("defaults") << "default" << "default" << "" << false << "#d7e5e9" << "#020b11";
    QTest::newRow("unknown names") << "nope" << "nada" << "" << false << "#d7e5e9" << "#020b11";
    QTest::newRow("hex") << "ff8800" << "001122" << "" << false << "#ff8800" << "#001122";
    // These rows show red resolving to #cc5555 and blue to #5599dd: reverse swaps them, the cursor
    // swaps them too, and reverse together with the cursor gives the same result as reverse alone.
    QTest::newRow("reverse") << "red" << "blue" << "r" << false << "#5599dd" << "#cc5555";
    QTest::newRow("cursor") << "red" << "blue" << "" << true << "#5599dd" << "#cc5555";
    QTest::newRow("reverse and cursor") << "red" << "blue" << "r" << true << "#5599dd" << "#cc5555";
    QTest::newRow("attributes") << "green" << "default" << "bius" << false << "#55cc88" << "#020b11";
    // Faint text is drawn half way to its background, as xterm does.
    QTest::newRow("faint") << "ffffff" << "000000" << "f" << false << "#7f7f7f" << "#000000";
    // Reverse comes before faint: fg 204060 and bg ffffff are swapped, then each channel of the
    // new foreground goes half way to ffffff and is truncated, so red (0x20 + 0xff) / 2 = 143.5
    // gives 0x8f and the text is #8f9faf; in the row above 0xff over 0x00 gives 127.5, so 0x7f.
    QTest::newRow("faint reversed") << "ffffff" << "204060" << "fr" << false << "#8f9faf" << "#ffffff";
    // Concealed keeps both colors as they are; only the flag reaches the style.
    QTest::newRow("concealed") << "red" << "default" << "c" << false << "#cc5555" << "#020b11";
}

void SshTerminalScreenTest::cell_style()
{
    QFETCH(QString, fg);
    QFETCH(QString, bg);
    QFETCH(QString, attributes);
    QFETCH(bool, cursor);
    QFETCH(QString, shown_fg);
    QFETCH(QString, shown_bg);
    // Each letter of attributes sets one flag: b bold, i italics, u underscore, s strikethrough, r
    // reverse, f faint, c concealed; "bius" sets four of them.
    TerminalCell cell;
    cell.fg = fg;
    cell.bg = bg;
    cell.bold = attributes.contains('b');
    cell.italics = attributes.contains('i');
    cell.underscore = attributes.contains('u');
    cell.strikethrough = attributes.contains('s');
    cell.reverse = attributes.contains('r');
    cell.faint = attributes.contains('f');
    cell.concealed = attributes.contains('c');
    const CellStyle style = SshTerminal::cell_style(cell, cursor);
    QCOMPARE(style.foreground, QColor(shown_fg));
    QCOMPARE(style.background, QColor(shown_bg));
    // The flags pass through unchanged; only the colors depend on reverse, faint and the cursor.
    QCOMPARE(style.bold, cell.bold);
    QCOMPARE(style.italic, cell.italics);
    QCOMPARE(style.underline, cell.underscore);
    QCOMPARE(style.strike_out, cell.strikethrough);
    QCOMPARE(style.concealed, cell.concealed);
}

void SshTerminalScreenTest::reversed_cell_under_the_cursor_is_swapped_once()
{
    SshTerminal terminal;
    // Writes "a", then "X" in reverse video (SGR 7), resets (SGR 0) and moves the cursor one
    // column left (CSI D), so the cursor sits on the reversed X.
    terminal.feed("a\x1b[7mX\x1b[0m\x1b[D");
    terminal.render_screen();
    const QList<Piece> row = pieces(terminal, 0);
    // Only two runs, so nothing is drawn after the cursor cell.
    QCOMPARE(row.size(), 2);
    QCOMPARE(row[0].text, QString("a"));
    QCOMPARE(row[0].fg, FG);
    QCOMPARE(row[1].text, QString("X"));
    // X shows BG on FG, a single swap, rather than the default colors that a swap for reverse and
    // another for the cursor would give back.
    QCOMPARE(row[1].fg, BG);
    QCOMPARE(row[1].bg, FG);
}

void SshTerminalScreenTest::hidden_cursor_row_reaches_the_cursor_column()
{
    SshTerminal terminal;
    // Hides the cursor with CSI ?25l and moves it with CSI 6G, whose column counts from 1, so to
    // index 5.
    terminal.feed("ab\x1b[?25l\x1b[6G");
    terminal.render_screen();
    const QList<Piece> row = pieces(terminal, 0);
    QCOMPARE(row.size(), 1);
    // With the cursor hidden the row is still padded with blanks up to and including the cursor's
    // column, "ab" plus four spaces, in one run of default colors.
    QCOMPARE(row[0].text, QString("ab    "));
    QCOMPARE(row[0].fg, FG);
    QCOMPARE(row[0].bg, BG);
    // Showing the cursor again splits the same row, so the cursor column becomes a run of its own
    // in swapped colors.
    terminal.feed("\x1b[?25h");
    terminal.render_screen();
    const QList<Piece> shown = pieces(terminal, 0);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[1].text, QString(" "));
    QCOMPARE(shown[1].bg, FG);
}

void SshTerminalScreenTest::different_attributes_split_runs()
{
    SshTerminal terminal;
    // Bold "ab", underlined "cd", then "x" in SGR 31 red and "y" in 24-bit color 204,85,85; the
    // final CR LF moves the cursor off row 0, so no cursor cell splits the row.
    terminal.feed("\x1b[1mab\x1b[0m\x1b[4mcd\x1b[0m\x1b[31mx\x1b[38;2;204;85;85my\r\n");
    terminal.render_screen();
    const QList<Piece> row = pieces(terminal, 0);
    QCOMPARE(row.size(), 3);
    QCOMPARE(row[0].text, QString("ab"));
    QVERIFY(row[0].bold && !row[0].underline);
    QCOMPARE(row[1].text, QString("cd"));
    QVERIFY(!row[1].bold && row[1].underline);
    // Red by name and by value look the same: one run of drawn text.
    QCOMPARE(row[2].text, QString("xy"));
    // 204,85,85 is 0xcc,0x55,0x55, the very value SGR 31 resolves to, which is why the two cells
    // share one style and one run.
    QCOMPARE(row[2].fg, QColor("#cc5555"));
    QCOMPARE(row[0].fg, FG);
    QCOMPARE(row[0].bg, BG);
}

void SshTerminalScreenTest::newest_2000_rows_remain()
{
    SshTerminal terminal;
    terminal.feed(numbered_lines(2100));
    terminal.render_screen();
    // row_count is capped at the history limit and does not add the screen's lines to it.
    QCOMPARE(terminal.row_count(), 2000);
    // 2065 rows scrolled off, the history kept the last 2000 (lines 65 on), and of those with
    // the 36 lines of the screen the oldest 36 do not fit.
    QCOMPARE(terminal.row_text(0), QString("line 101"));
    QCOMPARE(terminal.row_text(1998), QString("line 2099"));
    // The last row is the empty line the final CR LF left the cursor on, drawn as its single
    // cursor cell.
    QCOMPARE(terminal.row_text(1999), QString(" "));
}

void SshTerminalScreenTest::history_length_follows_the_preference()
{
    // Set before the terminal exists, so it starts with room for 5000 rows of history.
    TerminalPreferences::instance().set_history_rows(5000);
    SshTerminal terminal;
    terminal.feed(numbered_lines(6000));
    terminal.render_screen();
    QCOMPARE(terminal.screen->history_size(), 5000);
    QCOMPARE(terminal.row_count(), 5000);
    // 5965 rows scrolled off, the history kept lines 965 on, and with the screen's 36 rows the
    // oldest 36 of them do not fit.
    QCOMPARE(terminal.row_text(0), QString("line 1001"));
    QCOMPARE(terminal.row_text(4998), QString("line 5999"));
    // A terminal that is open follows a change at once, keeping the newest rows.
    TerminalPreferences::instance().set_history_rows(TerminalPreferences::DEFAULT_HISTORY_ROWS);
    // Restoring the default also leaves this shared preference at the value the other tests in the
    // process build their terminals with.
    QCOMPARE(terminal.screen->history_size(), 2000);
    QCOMPARE(terminal.row_count(), 2000);
    QCOMPARE(terminal.row_text(0), QString("line 4001"));
    QCOMPARE(terminal.row_text(1998), QString("line 5999"));
}

void SshTerminalScreenTest::scroll_position_rule_data()
{
    QTest::addColumn<int>("scrolled_up");
    QTest::addColumn<int>("after");
    // scrolled_up is the distance below the maximum before ten more lines arrive, after is the
    // distance once they have: up to three lines counts as the bottom and follows it, four or more
    // keeps the same distance.
    QTest::newRow("at the bottom") << 0 << 0;
    QTest::newRow("three lines up counts as the bottom") << 3 << 0;
    QTest::newRow("four lines up stays four up") << 4 << 4;
    QTest::newRow("far up stays far up") << 50 << 50;
}

void SshTerminalScreenTest::scroll_position_rule()
{
    QFETCH(int, scrolled_up);
    QFETCH(int, after);
    SshTerminal terminal;
    // Shown, so the scroll bar gets a real range from the viewport's height.
    terminal.resize(900, 400);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    terminal.feed(numbered_lines(200));
    terminal.render_screen();
    QScrollBar* bar = terminal.verticalScrollBar();
    // More than 60 rows of range, so scrolling up by 50 stays inside it.
    QVERIFY(bar->maximum() > 60);
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(bar->maximum() - scrolled_up);
    const int old_maximum = bar->maximum();
    terminal.feed(numbered_lines(10));
    terminal.render_screen();
    QVERIFY(bar->maximum() > old_maximum);
    QCOMPARE(bar->maximum() - bar->value(), after);
}

void SshTerminalScreenTest::resize_sets_columns_and_rows_with_limits()
{
    SshTerminal terminal;
    // The spy exists before show, so the first resize to the widget's size is recorded.
    QSignalSpy resized(&terminal, &SshTerminal::terminal_resized);
    terminal.resize(900, 500);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    const int columns = terminal.screen->columns();
    const int rows = terminal.screen->lines();
    QVERIFY(columns > 20 && rows > 5);
    // Showing announces once, with the new counts as (columns, rows).
    QCOMPARE(resized.count(), 1);
    QCOMPARE(resized.last(), (QList<QVariant>{columns, rows}));
    // Lower by the pixels that are left over below the last row: the counts stay, no signal.
    const QSizeF cell = terminal.cell_size();
    const int margin = SshTerminal::MARGIN;
    // The pixels below the last whole row: viewport height less both margins less rows times the
    // cell height, rounded down; removing just those still leaves every row room.
    const int spare_height = int(std::floor(terminal.viewport()->height() - 2 * margin - rows * cell.height()));
    terminal.resize(terminal.width(), terminal.height() - spare_height);
    QCOMPARE(terminal.screen->lines(), rows);
    QCOMPARE(resized.count(), 1);
    // One pixel less cuts into the last row, so one row goes and a new signal reports it.
    terminal.resize(terminal.width(), terminal.height() - 1);
    QCOMPARE(resized.count(), 2);
    QCOMPARE(resized.last(), (QList<QVariant>{columns, rows - 1}));
    // The count restarts, so the checks below count only what follows.
    resized.clear();
    // 60 by 40 pixels holds fewer than 20 columns and 5 rows, so the counts are clamped up to
    // those minimums.
    terminal.resize(60, 40);
    QCOMPARE(resized.count(), 1);
    QCOMPARE(resized.last(), (QList<QVariant>{20, 5}));
    // Already at the minimum, a still smaller size changes no count and emits nothing.
    terminal.resize(50, 30);
    QCOMPARE(resized.count(), 1);
    QCOMPARE(terminal.screen->columns(), 20);
    QCOMPARE(terminal.screen->lines(), 5);
}

void SshTerminalScreenTest::every_row_and_column_fits_the_view_data()
{
    QTest::addColumn<QSize>("size");
    // Some sizes, such as 1038x738 and 641x397, are not a whole number of cells, so rounding of
    // the cell counts is exercised.
    QTest::newRow("1100x700") << QSize(1100, 700);
    QTest::newRow("1450x880") << QSize(1450, 880);
    QTest::newRow("800x500") << QSize(800, 500);
    QTest::newRow("1038x738") << QSize(1038, 738);
    QTest::newRow("641x397") << QSize(641, 397);
}

void SshTerminalScreenTest::every_row_and_column_fits_the_view()
{
    QFETCH(QSize, size);
    SshTerminal terminal;
    terminal.resize(size);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    // A full first row, then one line on every other row; the cursor ends on the last one.
    const int lines = terminal.screen->lines();
    // Exactly as wide as the screen, so row 0 is full without wrapping onto a second row, which
    // would make row_count exceed lines.
    QString text = QString(terminal.screen->columns(), QChar('x'));
    for (int i = 1; i < lines; ++i)
        text += QString("\r\nrow %1").arg(i);
    terminal.feed(text);
    terminal.render_screen();
    QCOMPARE(terminal.row_count(), lines);
    QCOMPARE(terminal.row_text(0), QString(terminal.screen->columns(), QChar('x')));
    // Right after connecting nothing is above the view: the whole screen shows without scrolling.
    QCOMPARE(terminal.verticalScrollBar()->maximum(), 0);
    const int height = terminal.viewport()->height();
    QVERIFY(terminal.row_rect(lines - 1).bottom() <= height);
    // Exactly the rows and columns that fit: less than one row and one column are left over.
    const QSizeF cell = terminal.cell_size();
    const int margin = SshTerminal::MARGIN;
    // One cell height plus both margins bounds what may be left below the last row; more would
    // mean a whole row was lost.
    QVERIFY(height - terminal.row_rect(lines - 1).bottom() < cell.height() + 2 * margin);
    const qreal used = terminal.row_rect(0).width();
    // Likewise across: less than one cell's width is left beside row 0.
    QVERIFY(terminal.viewport()->width() - 2 * margin - used < cell.width());
    QVERIFY(terminal.row_rect(0).right() < terminal.viewport()->width());
    // With history above, the view at the bottom shows the whole screen, first row to last.
    terminal.feed(QString("\r\nmore").repeated(200));
    terminal.render_screen();
    const int total = terminal.row_count();
    const int shown = terminal.screen->lines();
    QCOMPARE(terminal.verticalScrollBar()->value(), terminal.verticalScrollBar()->maximum());
    // The first screen row is not cut off at the top and the last not at the bottom.
    QVERIFY(terminal.row_rect(total - shown).top() >= 0);
    QVERIFY(terminal.row_rect(total - 1).bottom() <= terminal.viewport()->height());
}

void SshTerminalScreenTest::first_output_is_drawn_at_once_and_a_burst_later()
{
    // Whether the second piece came within one frame of the first can only be known by timing
    // the test itself: the check of the deferral is made when it did, the rest always.
    bool deferral_seen = false;
    // Up to five tries, each with a new terminal, for one where both feeds land inside one frame.
    for (int attempt = 0; attempt < 5 && !deferral_seen; ++attempt) {
        SshTerminal terminal;
        terminal.resize(900, 600);
        terminal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&terminal));
        QElapsedTimer clock;
        clock.start();
        terminal.feed("first");
        // No render_screen call: the first output after a quiet spell is drawn during feed itself.
        QCOMPARE(terminal.drawn_runs(0).first().text, QString("first"));
        terminal.feed("\rsecond");
        // Measured after the second feed, so within_frame means both were fed inside one
        // RENDER_INTERVAL_MS.
        const bool within_frame = clock.elapsed() < SshTerminal::RENDER_INTERVAL_MS;
        if (within_frame) {
            // Still the first output, the trailing blank being the cursor cell after it, so the
            // second was held for a later frame.
            QCOMPARE(terminal.row_text(0), QString("first "));
            deferral_seen = true;
        }
        // In either case the held output is drawn later without any render_screen call; the 5000
        // ms only bounds the wait.
        QTRY_COMPARE_WITH_TIMEOUT(terminal.row_text(0), QString("second "), 5000);
    }
    if (!deferral_seen)
        QSKIP("the machine was too slow to feed twice within one frame");
}

void SshTerminalScreenTest::plain_text_mode_without_emulator()
{
    // A factory that throws leaves the terminal with no screen, so it falls back to plain text.
    SshTerminal terminal([]() -> std::unique_ptr<TerminalScreen> {
        throw std::runtime_error("no emulator");
    });
    QVERIFY(!terminal.screen);
    QSignalSpy resized(&terminal, &SshTerminal::terminal_resized);
    terminal.resize(600, 200);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    terminal.feed("a\x1b[31mb\r\n");
    terminal.feed(numbered_lines(100));
    QCOMPARE(terminal.plain_text().left(15), QString("a\x1b[31mb\nline 0\n"));
    QCOMPARE(terminal.verticalScrollBar()->value(), terminal.verticalScrollBar()->maximum());
    QVERIFY(terminal.verticalScrollBar()->maximum() > 0);
    terminal.resize(300, 100);
    // With no screen there are no cells to size, so resizing announces nothing.
    QCOMPARE(resized.count(), 0);
    // render_screen can still be called in plain text mode and leaves the text ending with the
    // last line fed.
    terminal.render_screen();
    QVERIFY(terminal.plain_text().endsWith("line 99\n"));
}

void SshTerminalScreenTest::output_fed_on_another_thread_is_shown_once_a_frame()
{
    SshTerminal terminal;
    terminal.resize(900, 600);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    // Installed only now, so posts made while showing are not counted.
    PostedCalls posted;
    terminal.installEventFilter(&posted);
    const std::shared_ptr<TerminalPort> port = terminal.output_port();
    // A flood of small pieces while the GUI thread is busy elsewhere: it is told once, not once
    // a piece, and then shows the emulator's last screen.
    const auto feed_lines = [&port](int from, int to) {
        for (int i = from; i < to; ++i) {
            const QByteArray piece = QString("\x1b[3%1mline %2\x1b[m\r\n").arg(i % 8).arg(i).toUtf8();
            port->feed(piece.constData(), static_cast<size_t>(piece.size()));
        }
    };
    // A full history first, so that the scroll range, which tells the widget itself through a
    // posted call, no longer changes.
    terminal.feed(numbered_lines(SshTerminal::HISTORY + 100));
    // Three frames' wait lets the posts that feed caused be delivered before the count restarts.
    QTest::qWait(3 * SshTerminal::RENDER_INTERVAL_MS);
    posted.count = 0;
    // The worker writes all 3000 pieces and is joined before the GUI thread handles any event, so
    // the whole burst arrives while nothing is drawn.
    std::thread flood(feed_lines, 0, 3000);
    flood.join();
    QTRY_COMPARE(posted.count, 1);
    QTest::qWait(3 * SshTerminal::RENDER_INTERVAL_MS);
    // Three more frames bring no further post: the one update took in all 3000 pieces.
    QCOMPARE(posted.count, 1);
    QCOMPARE(terminal.verticalScrollBar()->value(), terminal.verticalScrollBar()->maximum());
    const int lines = terminal.screen->lines();
    // lines - 1 rows, because the last screen row is the empty one after the final CR LF.
    for (int y = 0; y < lines - 1; ++y) {
        const int row = terminal.row_count() - lines + y;
        const QString expected = QString("line %1").arg(3000 - lines + 1 + y);
        QCOMPARE(terminal.row_text(row), expected);
        // The first run's color is the one that line's SGR code names, resolved with the same
        // color function and fallback.
        QCOMPARE(terminal.drawn_runs(row).value(0).style.foreground,
                 SshTerminal::color(QStringList{"black", "red", "green", "brown", "blue", "magenta", "cyan", "white"}
                                        [(3000 - lines + 1 + y) % 8],
                                    SshTerminal::DEFAULT_FG));
    }
    // Fed while the GUI thread draws, scrolls back and searches the history at the same time.
    std::atomic<bool> fed{false};
    std::thread second([&] {
        feed_lines(3000, 20000);
        fed = true;
    });
    // Each pass lets posted updates run, then scrolls, searches and scrolls back, so drawing and
    // searching go on while the worker keeps writing.
    while (!fed) {
        QCoreApplication::processEvents();
        terminal.verticalScrollBar()->setValue(terminal.verticalScrollBar()->value() / 2);
        terminal.find_all("line 1", Qt::CaseSensitive);
        terminal.verticalScrollBar()->setValue(terminal.verticalScrollBar()->maximum());
    }
    second.join();
    // Waits for the last update: the row above the empty cursor row holds the final line.
    QTRY_VERIFY(terminal.row_text(terminal.row_count() - 2) == QString("line 19999"));
    QCOMPARE(terminal.verticalScrollBar()->value(), terminal.verticalScrollBar()->maximum());
    QCOMPARE(terminal.row_count(), SshTerminal::HISTORY);
    QCOMPARE(terminal.row_text(0), QString("line %1").arg(20000 - SshTerminal::HISTORY + 1));
}

void SshTerminalScreenTest::output_of_a_closed_port_is_dropped()
{
    SshTerminal terminal;
    const std::shared_ptr<TerminalPort> old_port = terminal.output_port();
    // A second output_port call leaves the earlier port closed: what it is fed afterwards never
    // reaches the screen.
    const std::shared_ptr<TerminalPort> port = terminal.output_port();
    std::thread([&] {
        old_port->feed("stale", 5);
        port->feed("fresh", 5);
    }).join();
    // Only the newer port's text is drawn, though the stale piece was fed first.
    QTRY_COMPARE(terminal.row_text(0), QString("fresh"));
}

KESTRUNE_TEST_MAIN(SshTerminalScreenTest)
#include "test_ssh_terminal_screen.moc"
