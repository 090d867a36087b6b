/*
 * Drives VtermScreen through a VtermStream fed with escape-sequence text, then checks the
 * resulting grid. It covers sparse rows keyed by column, colours and attributes, cursor state,
 * scrollback capped at 2000 rows and scroll regions. It also covers character sets, wide and
 * combining characters, the alternate screen, resize and reverse video. The Terminal helper owns a
 * screen and a stream built on it, so each feed changes the screen that tests then read through
 * line(), history_row() and cursor(). text_of and columns_of flatten a row into one string, so a
 * whole line can be compared at once.
 */
#include "terminal/vterm_screen.h"
#include "support/test_environment.h"

namespace {

// The row's text with blank cells for missing columns, up to its last cell.
QString text_of(const TerminalRow& row)
{
    QString text;
    int next = 0;
    // Rows iterate as (column, cell) pairs in column order. The gap from next to column is padded
    // with spaces; for example, cells at 0 and 4 give "a", three spaces, then "b".
    for (const auto& [column, cell] : row) {
        text += QString(column - next, ' ') + cell.data;
        next = column + 1;
    }
    return text;
}

// The row column by column up to its last cell: missing columns as spaces, the right half of a
// two-column character as "_".
QString columns_of(const TerminalRow& row)
{
    QString text;
    int next = 0;
    for (const auto& [column, cell] : row) {
        // A cell with empty data is the right half of a wide character; for example, 中 at column 2
        // with its half at 3 reads 中_.
        text += QString(column - next, ' ') + (cell.data.isEmpty() ? QString("_") : cell.data);
        next = column + 1;
    }
    return text;
}

struct Terminal {
    // Takes columns before lines, while VtermScreen::resize takes lines first; 2000 is the history
    // limit the tests rely on.
    Terminal(int columns = 120, int lines = 36) : screen(columns, lines, 2000), stream(screen) {}
    void feed(const QString& text) { stream.feed(text); }
    QString line(int y) const { return text_of(screen.line(y)); }
    // Must stay declared before stream: members are built in declaration order, and stream is
    // constructed from screen.
    VtermScreen screen;
    VtermStream stream;
};

// Each line ends in CR LF, so the next starts at column 0 and the cursor ends on a fresh line
// below the last text.
QString numbered_lines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString("line %1\r\n").arg(i);
    return text;
}

}  // namespace

class VtermScreenTest : public QObject {
    Q_OBJECT
private slots:
    void starts_empty();
    void colours_and_attributes_data();
    void colours_and_attributes();
    void cursor_position_and_visibility();
    void rows_are_sparse();
    void history_keeps_rows_that_scrolled_off();
    void history_keeps_the_last_2000_rows();
    void scroll_region_at_top_feeds_history_and_others_do_not();
    void dec_special_graphics_data();
    void dec_special_graphics();
    void wide_characters_keep_the_grid();
    void insert_and_delete_move_wide_characters_whole_data();
    void insert_and_delete_move_wide_characters_whole();
    void combining_marks_and_layout_breaking_characters();
    void alternate_screen_keeps_the_primary_and_the_history();
    void resize_moves_rows_between_screen_and_history();
    void restored_cursor_stays_on_a_smaller_screen();
    void scroll_region_below_a_smaller_screen_is_harmless();
    void reverse_video_reverses_every_cell();
};

void VtermScreenTest::starts_empty()
{
    Terminal t;
    QCOMPARE(t.screen.columns(), 120);
    QCOMPARE(t.screen.lines(), 36);
    QCOMPARE(t.screen.history_size(), 0);
    for (int y = 0; y < 36; ++y)
        QVERIFY(t.screen.line(y).empty());
    const TerminalCursor cursor = t.screen.cursor();
    QCOMPARE(cursor.x, 0);
    QCOMPARE(cursor.y, 0);
    QCOMPARE(cursor.hidden, false);
    // blank_cell must equal a default TerminalCell whose data is a single space, and its colours
    // read "default".
    TerminalCell blank;
    blank.data = " ";
    QVERIFY(t.screen.blank_cell() == blank);
    QCOMPARE(t.screen.blank_cell().fg, QString("default"));
    QCOMPARE(t.screen.blank_cell().bg, QString("default"));
}

void VtermScreenTest::colours_and_attributes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("fg");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<QString>("attributes");
    // Each row writes one A after its sequence. fg and bg hold a colour name or six hex digits;
    // attributes lists b, i, u, s and r for bold, italics, underscore, strikethrough and reverse.
    QTest::newRow("plain") << "A" << "default" << "default" << "";
    QTest::newRow("red") << "\x1b[31mA" << "red" << "default" << "";
    // Colour 3 is named brown rather than yellow, in both its normal and bright forms.
    QTest::newRow("yellow is brown") << "\x1b[33mA" << "brown" << "default" << "";
    QTest::newRow("bright yellow") << "\x1b[93mA" << "brightbrown" << "default" << "";
    QTest::newRow("bright black") << "\x1b[90mA" << "brightblack" << "default" << "";
    QTest::newRow("white") << "\x1b[37mA" << "white" << "default" << "";
    QTest::newRow("background blue") << "\x1b[44mA" << "default" << "blue" << "";
    QTest::newRow("background bright white") << "\x1b[107mA" << "default" << "brightwhite" << "";
    // Indexes below 16 in the 256-colour form give the same names as the basic colours.
    QTest::newRow("256 low index is named") << "\x1b[38;5;3mA" << "brown" << "default" << "";
    QTest::newRow("256 cube red") << "\x1b[38;5;196mA" << "ff0000" << "default" << "";
    QTest::newRow("256 cube blue background") << "\x1b[48;5;21mA" << "default" << "0000ff" << "";
    // The rest of the 256 colours are xterm's, not the emulator's own.
    QTest::newRow("256 first of the cube") << "\x1b[38;5;16mA" << "000000" << "default" << "";
    QTest::newRow("256 orange") << "\x1b[38;5;208mA" << "ff8700" << "default" << "";
    QTest::newRow("256 steel blue") << "\x1b[38;5;67mA" << "5f87af" << "default" << "";
    QTest::newRow("256 last of the cube") << "\x1b[48;5;231mA" << "default" << "ffffff" << "";
    // Indexes 232 to 255 are the grey ramp, reported as hex like the cube.
    QTest::newRow("256 darkest grey") << "\x1b[38;5;232mA" << "080808" << "default" << "";
    QTest::newRow("256 lightest grey") << "\x1b[38;5;255mA" << "eeeeee" << "default" << "";
    QTest::newRow("direct colour") << "\x1b[38;2;255;136;0mA" << "ff8800" << "default" << "";
    QTest::newRow("direct background") << "\x1b[48;2;1;2;3mA" << "default" << "010203" << "";
    // Bold keeps the base colour name instead of switching to its bright name.
    QTest::newRow("bold is not bright") << "\x1b[1;31mA" << "red" << "default" << "b";
    QTest::newRow("all attributes") << "\x1b[1;3;4;9;7mA" << "default" << "default" << "biusr";
    // Codes 22, 23, 24, 29 and 27 each turn off one of the attributes set just before.
    QTest::newRow("attributes off") << "\x1b[1;3;4;9;7m\x1b[22;23;24;29;27mA" << "default" << "default" << "";
    QTest::newRow("default colours back") << "\x1b[31;42m\x1b[39;49mA" << "default" << "default" << "";
    QTest::newRow("reset") << "\x1b[1;31;42m\x1b[0mA" << "default" << "default" << "";
}

void VtermScreenTest::colours_and_attributes()
{
    QFETCH(QString, input);
    QFETCH(QString, fg);
    QFETCH(QString, bg);
    QFETCH(QString, attributes);
    Terminal t;
    t.feed(input);
    const TerminalRow row = t.screen.line(0);
    // Styling must not store extra blank cells; only the written A is in the row.
    QCOMPARE(int(row.size()), 1);
    const TerminalCell& cell = row.at(0);
    QCOMPARE(cell.data, QString("A"));
    QCOMPARE(cell.fg, fg);
    QCOMPARE(cell.bg, bg);
    QCOMPARE(cell.bold, attributes.contains('b'));
    QCOMPARE(cell.italics, attributes.contains('i'));
    QCOMPARE(cell.underscore, attributes.contains('u'));
    QCOMPARE(cell.strikethrough, attributes.contains('s'));
    QCOMPARE(cell.reverse, attributes.contains('r'));
}

void VtermScreenTest::cursor_position_and_visibility()
{
    Terminal t;
    t.feed("ab");
    QCOMPARE(t.screen.cursor().x, 2);
    // CSI row;col H counts from 1, so 3;5 puts the cursor at y 2, x 4.
    t.feed("\x1b[3;5H");
    QCOMPARE(t.screen.cursor().x, 4);
    QCOMPARE(t.screen.cursor().y, 2);
    t.feed("\x1b[?25l");
    QCOMPARE(t.screen.cursor().hidden, true);
    t.feed("\x1b[?25h");
    QCOMPARE(t.screen.cursor().hidden, false);
}

void VtermScreenTest::rows_are_sparse()
{
    Terminal t;
    // Writes a and, at column 5, b with plain trailing spaces. Then it erases a line with a red
    // background, then writes one underlined space.
    t.feed("a\x1b[5Gb   \r\n\x1b[41m\x1b[K\x1b[0m\r\n\x1b[4m \x1b[0m");
    const TerminalRow first = t.screen.line(0);
    // The plain spaces after b are not stored; only a and b are.
    QCOMPARE(int(first.size()), 2);
    QCOMPARE(first.at(0).data, QString("a"));
    QCOMPARE(first.at(4).data, QString("b"));
    // An erase paints the background colour: every cell of that row is there.
    const TerminalRow second = t.screen.line(1);
    QCOMPARE(int(second.size()), 120);
    QCOMPARE(second.at(119).bg, QString("red"));
    QCOMPARE(second.at(119).data, QString(" "));
    // An underlined space is not blank.
    QCOMPARE(int(t.screen.line(2).size()), 1);
    QCOMPARE(t.screen.line(2).at(0).underscore, true);
}

void VtermScreenTest::history_keeps_rows_that_scrolled_off()
{
    Terminal t;
    t.feed(numbered_lines(40));
    // 40 line ends leave the cursor on the bottom line after 5 rows scrolled off.
    QCOMPARE(t.screen.history_size(), 5);
    QCOMPARE(text_of(t.screen.history_row(0)), QString("line 0"));
    QCOMPARE(text_of(t.screen.history_row(4)), QString("line 4"));
    QCOMPARE(t.line(0), QString("line 5"));
    QCOMPARE(t.line(34), QString("line 39"));
    QCOMPARE(t.screen.cursor().y, 35);
}

void VtermScreenTest::history_keeps_the_last_2000_rows()
{
    Terminal t;
    t.feed(numbered_lines(2100));
    QCOMPARE(t.screen.history_size(), 2000);
    QCOMPARE(text_of(t.screen.history_row(0)), QString("line 65"));
    QCOMPARE(text_of(t.screen.history_row(1999)), QString("line 2064"));
    QCOMPARE(t.line(0), QString("line 2065"));
}

void VtermScreenTest::scroll_region_at_top_feeds_history_and_others_do_not()
{
    Terminal t;
    // Region 2 to 10 leaves out the top line. Scrolling inside it discards rows without adding
    // history, and status stays put.
    t.feed("status\x1b[2;10r\x1b[10;1H" + numbered_lines(3));
    QCOMPARE(t.screen.history_size(), 0);
    QCOMPARE(t.line(0), QString("status"));
    // With region 1 to 10 the top row scrolls into history, so status is the first history row.
    t.feed("\x1b[1;10r\x1b[10;1H" + numbered_lines(3));
    QCOMPARE(t.screen.history_size(), 3);
    QCOMPARE(text_of(t.screen.history_row(0)), QString("status"));
}

void VtermScreenTest::dec_special_graphics_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    // ESC ( 0 selects DEC special graphics for G0 and ESC ( B goes back to ASCII; the expected
    // column is what the screen stores.
    QTest::newRow("line drawing") << "\x1b(0lqkxjm\x1b(B" << "┌─┐│┘└";
    QTest::newRow("less and greater or equal") << "\x1b(0yz\x1b(Byz" << "≤≥yz";
    // Designating the set to G1 and shifting out with SO, then in with SI, gives the same result.
    QTest::newRow("through G1 and shift out") << "\x1b)0\x0eyz\x0fyz" << "≤≥yz";
    // Characters already outside ASCII are stored unchanged in either set.
    QTest::newRow("the shell's own slanted signs stay") << "⩽⩾\x1b(0yz\x1b(B⩽" << "⩽⩾≤≥⩽";
    // The non-characters U+FDD2 and U+FDD3 are each replaced with U+FFFD.
    QTest::newRow("non-characters the emulator carries") << QString("a") + QChar(0xFDD2) + QChar(0xFDD3) << "a\uFFFD\uFFFD";
}

void VtermScreenTest::dec_special_graphics()
{
    QFETCH(QString, input);
    QFETCH(QString, shown);
    Terminal t;
    t.feed(input);
    QCOMPARE(t.line(0), shown);
}

void VtermScreenTest::wide_characters_keep_the_grid()
{
    Terminal t;
    // 中 takes columns 0 and 1, with the right half stored as empty data, so x lands in column 2
    // and the cursor in column 3.
    t.feed("中x");
    TerminalRow row = t.screen.line(0);
    QCOMPARE(int(row.size()), 3);
    QCOMPARE(row.at(0).data, QString("中"));
    QCOMPARE(row.at(1).data, QString());
    QCOMPARE(row.at(2).data, QString("x"));
    QCOMPARE(t.screen.cursor().x, 3);
    // Writing over either half leaves a space in the other one, never half a character.
    t.feed("\r\n中中\x1b[2;2Hy\x1b[2;3Hz");
    // y over column 1 blanks column 0, and z over column 2 blanks column 3, which is not stored
    // after z.
    QCOMPARE(t.line(1), QString(" yz"));
    // Deleting columns 1 and 2 cuts both 中, leaving spaces in their surviving halves before ab.
    t.feed("\x1b[3;1H中中ab\x1b[3;2H\x1b[2P");
    QCOMPARE(t.line(2), QString("  ab"));
}

void VtermScreenTest::insert_and_delete_move_wide_characters_whole_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("expected");
    // Ten columns; "ab中cd" has 中 in columns 2 and 3. The edit starts at the column given by CSI G.
    QTest::newRow("insert before") << "ab中cd" << "\x1b[2G\x1b[@" << "a b中_cd";
    QTest::newRow("insert at the left half") << "ab中cd" << "\x1b[3G\x1b[@" << "ab 中_cd";
    // Inserting at column 3, the right half, blanks both halves of 中 rather than shifting half a
    // character.
    QTest::newRow("insert inside cuts it") << "ab中cd" << "\x1b[4G\x1b[@" << "ab   cd";
    QTest::newRow("insert two before two") << "中中x" << "\x1b[1G\x1b[2@" << "  中_中_x";
    // 中 pushed to columns 9 and 10 no longer fits in ten columns, so it is dropped whole.
    QTest::newRow("insert pushes one off the edge") << "abcdefgh中" << "\x1b[1G\x1b[@" << " abcdefgh";
    // Pushed to columns 8 and 9, 中 still fits and is kept.
    QTest::newRow("insert pushes one to the edge") << "abcdefg中" << "\x1b[1G\x1b[@" << " abcdefg中_";
    QTest::newRow("delete before") << "ab中cd" << "\x1b[2G\x1b[P" << "a中_cd";
    QTest::newRow("delete the left half cuts it") << "ab中cd" << "\x1b[3G\x1b[P" << "ab cd";
    QTest::newRow("delete inside cuts it") << "ab中cd" << "\x1b[4G\x1b[P" << "ab cd";
    QTest::newRow("delete two before two") << "ab中中x" << "\x1b[1G\x1b[2P" << "中_中_x";
    QTest::newRow("delete one whole") << "a中中x" << "\x1b[2G\x1b[2P" << "a中_x";
    // Deleting at column 0 pulls 中 from columns 8 and 9 to 7 and 8, intact.
    QTest::newRow("delete from the right edge") << "abcdefgh中" << "\x1b[1G\x1b[P" << "bcdefgh中_";
}

void VtermScreenTest::insert_and_delete_move_wide_characters_whole()
{
    QFETCH(QString, row);
    QFETCH(QString, edit);
    QFETCH(QString, expected);
    // Ten columns, matching the layout the data rows assume.
    Terminal t(10, 3);
    t.feed(row + edit);
    QCOMPARE(columns_of(t.screen.line(0)), expected);
}

void VtermScreenTest::combining_marks_and_layout_breaking_characters()
{
    Terminal t;
    // The combining accent joins e in one cell, so x is in column 1.
    t.feed("e\u0301x");
    QCOMPARE(t.screen.line(0).at(0).data, QString("e\u0301"));
    QCOMPARE(t.screen.line(0).at(1).data, QString("x"));
    // A paragraph or line separator would start a new block or line in the document.
    t.feed("\r\n\u2029\u2028a");
    // Each separator is stored as U+FFFD instead.
    QCOMPARE(t.line(1), QString("\ufffd\ufffda"));
}

void VtermScreenTest::alternate_screen_keeps_the_primary_and_the_history()
{
    Terminal t;
    // Fifty lines written on the alternate screen scroll without adding any history.
    t.feed("main\x1b[?1049h\x1b[Halt" + numbered_lines(50));
    QCOMPARE(t.screen.history_size(), 0);
    QVERIFY(t.line(0) != "main");
    t.feed("\x1b[?1049l");
    QCOMPARE(t.line(0), QString("main"));
    // Leaving restores the primary screen and its cursor just after main.
    QCOMPARE(t.screen.cursor().x, 4);
}

void VtermScreenTest::resize_moves_rows_between_screen_and_history()
{
    Terminal t(40, 10);
    // Nine lines plus prompt fill rows 0 to 9 of the 10-line screen.
    t.feed(numbered_lines(9) + "prompt");
    // Shrinking to 5 lines moves the top 5 rows into history, so prompt and the cursor stay on the
    // bottom line.
    t.screen.resize(5, 30);
    QCOMPARE(t.screen.lines(), 5);
    QCOMPARE(t.screen.columns(), 30);
    QCOMPARE(t.screen.history_size(), 5);
    QCOMPARE(t.line(4), QString("prompt"));
    QCOMPARE(t.screen.cursor().y, 4);
    t.screen.resize(8, 30);
    QCOMPARE(t.screen.history_size(), 2);
    QCOMPARE(t.line(0), QString("line 2"));
    QCOMPARE(t.line(7), QString("prompt"));
    QCOMPARE(t.screen.cursor().y, 7);
    QCOMPARE(t.screen.cursor().x, 6);
    // Narrower: cells beyond the new width are gone.
    t.feed("\x1b[1;1H" + QString(30, 'w'));
    t.screen.resize(8, 20);
    QCOMPARE(t.line(0), QString(20, 'w'));
}

void VtermScreenTest::restored_cursor_stays_on_a_smaller_screen()
{
    Terminal t(90, 36);
    // Moves to row 31, column 60, and saves the cursor with ESC 7.
    t.feed("\x1b[31;60H\x1b" "7");
    t.screen.resize(10, 40);
    // ESC 8 restores the cursor, clamped to the last line and column of the 10-by-40 screen.
    t.feed("\x1b" "8");
    QCOMPARE(t.screen.cursor().y, 9);
    QCOMPARE(t.screen.cursor().x, 39);
    // Output after the restore shows on the screen.
    t.feed("\x1b[1Jo");
    QCOMPARE(t.line(9), QString(39, ' ') + "o");
}

void VtermScreenTest::scroll_region_below_a_smaller_screen_is_harmless()
{
    Terminal t(54, 33);
    t.feed("\x1b[32;32r\x1b[5;5Hx");
    // After shrinking to 29 lines, that region lies below the screen.
    t.screen.resize(29, 54);
    QCOMPARE(t.screen.cursor().y, 4);
    QCOMPARE(t.screen.cursor().x, 5);
    // Scrolls, inserts and deletes lines, then writes 40 lines; the screen must keep 29 lines and
    // scroll as a whole.
    t.feed("\x1b[T\x1b[S\x1b[L\x1b[M" + numbered_lines(40));
    QCOMPARE(t.screen.lines(), 29);
    QCOMPARE(t.line(27), QString("line 39"));
}

void VtermScreenTest::reverse_video_reverses_every_cell()
{
    Terminal t(20, 5);
    // a plain, b reversed, then screen-wide reverse video on with CSI ? 5 h.
    t.feed("a\x1b[7mb\x1b[0m\x1b[?5h");
    const TerminalRow row = t.screen.line(0);
    // Screen-wide reverse stores every column and flips each cell's reverse flag, so the already
    // reversed b reads false.
    QCOMPARE(int(row.size()), 20);
    QCOMPARE(row.at(0).reverse, true);
    QCOMPARE(row.at(1).reverse, false);
    QCOMPARE(row.at(19).reverse, true);
    t.feed("\x1b[?5l");
    // Turning it off leaves only the two written cells stored.
    QCOMPARE(int(t.screen.line(0).size()), 2);
}

KESTRUNE_GUILESS_TEST_MAIN(VtermScreenTest)
#include "test_vterm_screen.moc"
