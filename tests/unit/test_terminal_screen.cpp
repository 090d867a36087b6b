/*
 * Tests TerminalScreen, which takes program output as text or as raw UTF-8 bytes in pieces of any
 * size. It keeps a grid of sparse rows, a capped history of rows that scrolled off the top, a
 * cursor and the modes programs set. The Terminal helper wraps a screen of 120 columns, 36 lines
 * and a 2000-row history unless told otherwise. text_of and columns_of turn a row, which maps
 * columns to cells, into a string to compare. The tests feed escape sequences and then check
 * cells, history, cursor and modes.
 */
#include "terminal/terminal_screen.h"
#include "support/test_environment.h"

namespace {

// The row's text with blank cells for missing columns, up to its last cell.
QString text_of(const TerminalRow& row)
{
    QString text;
    int next = 0;
    for (const auto& [column, cell] : row) {
        // Gaps count as spaces: cells at columns 0 and 4 give the first cell's text, three spaces,
        // then the second's. A right half with empty data adds nothing.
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
        // Empty data marks the right half of a two-column character, so "中x" comes out as "中_x".
        text += QString(column - next, ' ') + (cell.data.isEmpty() ? QString("_") : cell.data);
        next = column + 1;
    }
    return text;
}

struct Terminal {
    // The third screen argument is the history limit, as the 2000-row test shows.
    Terminal(int columns = 120, int lines = 36) : screen(columns, lines, 2000) {}
    void feed(const QString& text) { screen.feed(text); }
    QString line(int y) const { return text_of(screen.line(y)); }
    TerminalScreen screen;
};

QString numbered_lines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString("line %1\r\n").arg(i);
    return text;
}

}  // namespace

class TerminalScreenTest : public QObject {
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
    void zero_width_characters_as_xterm_data();
    void zero_width_characters_as_xterm();
    void utf8_and_sequences_across_pieces_data();
    void utf8_and_sequences_across_pieces();
    void modes_programs_ask_for_data();
    void modes_programs_ask_for();
    void history_limit_can_change();
    void rows_keep_their_numbers();
    void erasing_the_history();
    void autowrap_marks_rows_that_go_on();
};

void TerminalScreenTest::starts_empty()
{
    Terminal t;
    QCOMPARE(t.screen.columns(), 120);
    QCOMPARE(t.screen.lines(), 36);
    QCOMPARE(t.screen.history_size(), 0);
    // A new screen has no cells at all, not rows of blanks.
    for (int y = 0; y < 36; ++y)
        QVERIFY(t.screen.line(y).empty());
    const TerminalCursor cursor = t.screen.cursor();
    QCOMPARE(cursor.x, 0);
    QCOMPARE(cursor.y, 0);
    QCOMPARE(cursor.hidden, false);
    TerminalCell blank;
    blank.data = " ";
    QVERIFY(t.screen.blank_cell() == blank);
    QCOMPARE(t.screen.blank_cell().fg, QString("default"));
    QCOMPARE(t.screen.blank_cell().bg, QString("default"));
}

void TerminalScreenTest::colours_and_attributes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("fg");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<QString>("attributes");
    QTest::newRow("plain") << "A" << "default" << "default" << "";
    QTest::newRow("red") << "\x1b[31mA" << "red" << "default" << "";
    // Colour 3 is named brown, and the bright variants add the prefix "bright".
    QTest::newRow("yellow is brown") << "\x1b[33mA" << "brown" << "default" << "";
    QTest::newRow("bright yellow") << "\x1b[93mA" << "brightbrown" << "default" << "";
    QTest::newRow("bright black") << "\x1b[90mA" << "brightblack" << "default" << "";
    QTest::newRow("white") << "\x1b[37mA" << "white" << "default" << "";
    QTest::newRow("background blue") << "\x1b[44mA" << "default" << "blue" << "";
    QTest::newRow("background bright white") << "\x1b[107mA" << "default" << "brightwhite" << "";
    QTest::newRow("256 low index is named") << "\x1b[38;5;3mA" << "brown" << "default" << "";
    // Indices 16 to 231 form xterm's 6x6x6 cube with levels 00, 5f, 87, af, d7, ff: 196 - 16 = 180
    // gives red 5, green 0, blue 0, so ff0000.
    QTest::newRow("256 cube red") << "\x1b[38;5;196mA" << "ff0000" << "default" << "";
    QTest::newRow("256 cube blue background") << "\x1b[48;5;21mA" << "default" << "0000ff" << "";
    // The rest of the 256 colours are xterm's, not the emulator's own.
    QTest::newRow("256 first of the cube") << "\x1b[38;5;16mA" << "000000" << "default" << "";
    // 208 - 16 = 192: red 192 / 36 = 5, green (192 % 36) / 6 = 2, blue 0, giving ff, 87, 00.
    QTest::newRow("256 orange") << "\x1b[38;5;208mA" << "ff8700" << "default" << "";
    QTest::newRow("256 steel blue") << "\x1b[38;5;67mA" << "5f87af" << "default" << "";
    QTest::newRow("256 last of the cube") << "\x1b[48;5;231mA" << "default" << "ffffff" << "";
    // Indices 232 to 255 are greys of level 8 + 10 * (i - 232): 232 gives 08, and 255 gives 238,
    // that is ee.
    QTest::newRow("256 darkest grey") << "\x1b[38;5;232mA" << "080808" << "default" << "";
    QTest::newRow("256 lightest grey") << "\x1b[38;5;255mA" << "eeeeee" << "default" << "";
    QTest::newRow("direct colour") << "\x1b[38;2;255;136;0mA" << "ff8800" << "default" << "";
    QTest::newRow("direct background") << "\x1b[48;2;1;2;3mA" << "default" << "010203" << "";
    QTest::newRow("bold is not bright") << "\x1b[1;31mA" << "red" << "default" << "b";
    // SGR 1, 3, 4, 9 and 7 set bold, italics, underscore, strikethrough and reverse; 22, 23, 24,
    // 29 and 27 in the next row clear them.
    QTest::newRow("all attributes") << "\x1b[1;3;4;9;7mA" << "default" << "default" << "biusr";
    QTest::newRow("attributes off") << "\x1b[1;3;4;9;7m\x1b[22;23;24;29;27mA" << "default" << "default" << "";
    QTest::newRow("default colours back") << "\x1b[31;42m\x1b[39;49mA" << "default" << "default" << "";
    QTest::newRow("reset") << "\x1b[1;31;42m\x1b[0mA" << "default" << "default" << "";
    QTest::newRow("faint") << "\x1b[2mA" << "default" << "default" << "f";
    QTest::newRow("concealed") << "\x1b[8mA" << "default" << "default" << "c";
    QTest::newRow("normal intensity ends bold and faint") << "\x1b[1;2m\x1b[22mA" << "default" << "default" << "";
    QTest::newRow("revealed") << "\x1b[8;28mA" << "default" << "default" << "";
    // The colon forms of ITU T.416, as xterm reads them.
    QTest::newRow("direct colour, empty colour space") << "\x1b[38:2::255:136:0mA" << "ff8800" << "default" << "";
    QTest::newRow("direct colour, colour space 0") << "\x1b[48:2:0:1:2:3mA" << "default" << "010203" << "";
    QTest::newRow("direct colour without colour space") << "\x1b[38:2:1:2:3mA" << "010203" << "default" << "";
    QTest::newRow("256 colours with colons") << "\x1b[48:5:196mA" << "default" << "ff0000" << "";
    QTest::newRow("colon form then more") << "\x1b[38:5:21;1mA" << "0000ff" << "default" << "b";
    QTest::newRow("curly underline is underline") << "\x1b[4:3mA" << "default" << "default" << "u";
    QTest::newRow("4:0 is no underline") << "\x1b[4m\x1b[4:0mA" << "default" << "default" << "";
    // SGR 58 with its colour values is skipped, so the 1 after it still sets bold.
    QTest::newRow("underline colour read past") << "\x1b[58:2::1:2:3;1mA" << "default" << "default" << "b";
    // In the semicolon form 58 consumes 5 and 3 as well, so 3 is not taken as italics, and 31
    // still sets red.
    QTest::newRow("underline colour with semicolons") << "\x1b[58;5;3;31mA" << "red" << "default" << "";
}

void TerminalScreenTest::colours_and_attributes()
{
    QFETCH(QString, input);
    QFETCH(QString, fg);
    QFETCH(QString, bg);
    QFETCH(QString, attributes);
    Terminal t;
    t.feed(input);
    const TerminalRow row = t.screen.line(0);
    // SGR alone makes no cells: only the written A is in the row.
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
    QCOMPARE(cell.faint, attributes.contains('f'));
    QCOMPARE(cell.concealed, attributes.contains('c'));
}

void TerminalScreenTest::cursor_position_and_visibility()
{
    Terminal t;
    t.feed("ab");
    QCOMPARE(t.screen.cursor().x, 2);
    // CSI row;column H counts from 1, so 3;5 puts the cursor at y 2, x 4.
    t.feed("\x1b[3;5H");
    QCOMPARE(t.screen.cursor().x, 4);
    QCOMPARE(t.screen.cursor().y, 2);
    t.feed("\x1b[?25l");
    QCOMPARE(t.screen.cursor().hidden, true);
    t.feed("\x1b[?25h");
    QCOMPARE(t.screen.cursor().hidden, false);
}

void TerminalScreenTest::rows_are_sparse()
{
    Terminal t;
    // Row 0 gets "a", then column 5 (x 4) and "b"; the three plain spaces after it add no cells.
    // Row 1 gets an erase to the end of the line with a red background. Row 2 gets an underlined
    // space.
    t.feed("a\x1b[5Gb   \r\n\x1b[41m\x1b[K\x1b[0m\r\n\x1b[4m \x1b[0m");
    const TerminalRow first = t.screen.line(0);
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

void TerminalScreenTest::history_keeps_rows_that_scrolled_off()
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

void TerminalScreenTest::history_keeps_the_last_2000_rows()
{
    Terminal t;
    t.feed(numbered_lines(2100));
    QCOMPARE(t.screen.history_size(), 2000);
    QCOMPARE(text_of(t.screen.history_row(0)), QString("line 65"));
    QCOMPARE(text_of(t.screen.history_row(1999)), QString("line 2064"));
    QCOMPARE(t.line(0), QString("line 2065"));
}

void TerminalScreenTest::scroll_region_at_top_feeds_history_and_others_do_not()
{
    Terminal t;
    // With the region on rows 2 to 10 and the cursor on row 10, three line ends scroll only inside
    // the region, so the status row stays and nothing reaches the history.
    t.feed("status\x1b[2;10r\x1b[10;1H" + numbered_lines(3));
    QCOMPARE(t.screen.history_size(), 0);
    QCOMPARE(t.line(0), QString("status"));
    // With the region starting at the top row, the same three scrolls push the status row and the
    // two rows after it into the history.
    t.feed("\x1b[1;10r\x1b[10;1H" + numbered_lines(3));
    QCOMPARE(t.screen.history_size(), 3);
    QCOMPARE(text_of(t.screen.history_row(0)), QString("status"));
}

void TerminalScreenTest::dec_special_graphics_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");
    // ESC ( 0 puts the line-drawing set into G0 and ESC ( B puts ASCII back; after that, y and z
    // are themselves again.
    QTest::newRow("line drawing") << "\x1b(0lqkxjm\x1b(B" << "┌─┐│┘└";
    QTest::newRow("less and greater or equal") << "\x1b(0yz\x1b(Byz" << "≤≥yz";
    // ESC ) 0 loads G1, SO (0x0e) shifts to it and SI (0x0f) shifts back.
    QTest::newRow("through G1 and shift out") << "\x1b)0\x0eyz\x0fyz" << "≤≥yz";
    // Signs already in the input are kept as they come, not turned into the mapped pair.
    QTest::newRow("the shell's own slanted signs stay") << "⩽⩾\x1b(0yz\x1b(B⩽" << "⩽⩾≤≥⩽";
    // U+FDD2 and U+FDD3 are shown as U+FFFD.
    QTest::newRow("non-characters the emulator carries") << QString("a") + QChar(0xFDD2) + QChar(0xFDD3) << "a\uFFFD\uFFFD";
}

void TerminalScreenTest::dec_special_graphics()
{
    QFETCH(QString, input);
    QFETCH(QString, shown);
    Terminal t;
    t.feed(input);
    QCOMPARE(t.line(0), shown);
}

void TerminalScreenTest::wide_characters_keep_the_grid()
{
    Terminal t;
    // The wide character fills columns 0 and 1, the second with empty data, so x lands in column
    // 2.
    t.feed("中x");
    TerminalRow row = t.screen.line(0);
    QCOMPARE(int(row.size()), 3);
    QCOMPARE(row.at(0).data, QString("中"));
    QCOMPARE(row.at(1).data, QString());
    QCOMPARE(row.at(2).data, QString("x"));
    QCOMPARE(t.screen.cursor().x, 3);
    // Writing over either half leaves a space in the other one, never half a character.
    t.feed("\r\n中中\x1b[2;2Hy\x1b[2;3Hz");
    QCOMPARE(t.line(1), QString(" yz"));
    // Row 3 holds 中 at columns 0-1 and 2-3 and ab at 4-5; deleting two columns at column 1 cuts
    // both wide characters, leaving blanks at 0 and 1 and ab at 2.
    t.feed("\x1b[3;1H中中ab\x1b[3;2H\x1b[2P");
    QCOMPARE(t.line(2), QString("  ab"));
}

void TerminalScreenTest::insert_and_delete_move_wide_characters_whole_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("expected");
    // Ten columns; "ab中cd" has 中 in columns 2 and 3. The edit starts at the column given by CSI G.
    QTest::newRow("insert before") << "ab中cd" << "\x1b[2G\x1b[@" << "a b中_cd";
    QTest::newRow("insert at the left half") << "ab中cd" << "\x1b[3G\x1b[@" << "ab 中_cd";
    // Inserting at the right half (column 3) cuts 中: column 2 becomes blank, a blank goes in at 3,
    // the cut right half moves to 4 as a blank, and cd move to 5 and 6.
    QTest::newRow("insert inside cuts it") << "ab中cd" << "\x1b[4G\x1b[@" << "ab   cd";
    QTest::newRow("insert two before two") << "中中x" << "\x1b[1G\x1b[2@" << "  中_中_x";
    // 中 sits in columns 8-9; shifted by one it would cross the tenth column, so it is dropped
    // whole.
    QTest::newRow("insert pushes one off the edge") << "abcdefgh中" << "\x1b[1G\x1b[@" << " abcdefgh";
    // Here 中 sits at 7-8 and moves to 8-9, still inside the row.
    QTest::newRow("insert pushes one to the edge") << "abcdefg中" << "\x1b[1G\x1b[@" << " abcdefg中_";
    QTest::newRow("delete before") << "ab中cd" << "\x1b[2G\x1b[P" << "a中_cd";
    QTest::newRow("delete the left half cuts it") << "ab中cd" << "\x1b[3G\x1b[P" << "ab cd";
    QTest::newRow("delete inside cuts it") << "ab中cd" << "\x1b[4G\x1b[P" << "ab cd";
    QTest::newRow("delete two before two") << "ab中中x" << "\x1b[1G\x1b[2P" << "中_中_x";
    QTest::newRow("delete one whole") << "a中中x" << "\x1b[2G\x1b[2P" << "a中_x";
    // Deleting at column 0 pulls 中 from 8-9 back to 7-8.
    QTest::newRow("delete from the right edge") << "abcdefgh中" << "\x1b[1G\x1b[P" << "bcdefgh中_";
}

void TerminalScreenTest::insert_and_delete_move_wide_characters_whole()
{
    QFETCH(QString, row);
    QFETCH(QString, edit);
    QFETCH(QString, expected);
    Terminal t(10, 3);
    t.feed(row + edit);
    QCOMPARE(columns_of(t.screen.line(0)), expected);
}

void TerminalScreenTest::combining_marks_and_layout_breaking_characters()
{
    Terminal t;
    t.feed("e\u0301x");
    // The combining accent shares its base's cell.
    QCOMPARE(t.screen.line(0).at(0).data, QString("e\u0301"));
    QCOMPARE(t.screen.line(0).at(1).data, QString("x"));
    // A paragraph or line separator would start a new block or line in the document.
    t.feed("\r\n\u2029\u2028a");
    // Each separator becomes U+FFFD.
    QCOMPARE(t.line(1), QString("\ufffd\ufffda"));
}

void TerminalScreenTest::alternate_screen_keeps_the_primary_and_the_history()
{
    Terminal t;
    // 1049h switches to the alternate screen; the 50 lines written there put nothing into the
    // history.
    t.feed("main\x1b[?1049h\x1b[Halt" + numbered_lines(50));
    QCOMPARE(t.screen.history_size(), 0);
    QVERIFY(t.line(0) != "main");
    t.feed("\x1b[?1049l");
    QCOMPARE(t.line(0), QString("main"));
    // 1049l brings back the primary screen and its cursor, just after "main" at x 4.
    QCOMPARE(t.screen.cursor().x, 4);
}

void TerminalScreenTest::resize_moves_rows_between_screen_and_history()
{
    Terminal t(40, 10);
    // 9 line ends and the prompt fill rows 0 to 9 of 10. Shrinking to 5 lines pushes the top 5
    // rows into the history, so the prompt row stays on screen.
    t.feed(numbered_lines(9) + "prompt");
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

void TerminalScreenTest::restored_cursor_stays_on_a_smaller_screen()
{
    Terminal t(90, 36);
    // ESC 7 saves the cursor at y 30, x 59.
    t.feed("\x1b[31;60H\x1b" "7");
    t.screen.resize(10, 40);
    t.feed("\x1b" "8");
    // ESC 8 after the resize clamps the saved position to the last row and column of the 10 by 40
    // screen.
    QCOMPARE(t.screen.cursor().y, 9);
    QCOMPARE(t.screen.cursor().x, 39);
    // Output after the restore shows on the screen.
    t.feed("\x1b[1Jo");
    // CSI 1J erases from the screen start to the cursor, and the o lands at the clamped cursor.
    QCOMPARE(t.line(9), QString(39, ' ') + "o");
}

void TerminalScreenTest::scroll_region_below_a_smaller_screen_is_harmless()
{
    Terminal t(54, 33);
    // The region covers only row 32, and the cursor ends at y 4, x 5 after the x.
    t.feed("\x1b[32;32r\x1b[5;5Hx");
    t.screen.resize(29, 54);
    QCOMPARE(t.screen.cursor().y, 4);
    QCOMPARE(t.screen.cursor().x, 5);
    t.feed("\x1b[T\x1b[S\x1b[L\x1b[M" + numbered_lines(40));
    QCOMPARE(t.screen.lines(), 29);
    QCOMPARE(t.line(27), QString("line 39"));
}

void TerminalScreenTest::reverse_video_reverses_every_cell()
{
    Terminal t(20, 5);
    // a is plain and b reversed; then CSI ?5h reverses the whole screen, so every cell of the row
    // is stored reversed, which turns b back to not reversed.
    t.feed("a\x1b[7mb\x1b[0m\x1b[?5h");
    const TerminalRow row = t.screen.line(0);
    QCOMPARE(int(row.size()), 20);
    QCOMPARE(row.at(0).reverse, true);
    QCOMPARE(row.at(1).reverse, false);
    QCOMPARE(row.at(19).reverse, true);
    t.feed("\x1b[?5l");
    // ?5l turns it off, and the row is back to its two written cells.
    QCOMPARE(int(t.screen.line(0).size()), 2);
}

void TerminalScreenTest::zero_width_characters_as_xterm_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<int>("cursor");
    // xterm drops the zero-width joiners and spaces; each emoji of a joined sequence takes its
    // own two columns; marks and variation selectors join the character before.
    QTest::newRow("joined family") << "A👨\u200d👩\u200d👧B" << "A👨_👩_👧_B" << 8;
    QTest::newRow("joiner between letters") << "C\u200dD" << "CD" << 2;
    QTest::newRow("zero-width space") << "I\u200bJ" << "IJ" << 2;
    QTest::newRow("direction mark and word joiner") << "G\u200eH\u2060I\ufeffJ" << "GHIJ" << 4;
    QTest::newRow("variation selector") << "E❤\ufe0fF" << "E❤\ufe0fF" << 3;
    // The skin tone takes two columns of its own, so the cursor ends at 6.
    QTest::newRow("skin tone in cells of its own") << "G👍🏽H" << "G👍_🏽_H" << 6;
    // The two regional indicators take one column each, at 1 and 2.
    QTest::newRow("regional indicators, one column each") << "K🇩🇪L" << "K🇩🇪L" << 4;
    QTest::newRow("combining mark") << "Me\u0301N" << "Me\u0301N" << 3;
    // The mark joins the left half of 中 and adds no column.
    QTest::newRow("mark on a wide character") << "中\u0301x" << "中\u0301_x" << 3;
    // The soft hyphen is not dropped and takes one column.
    QTest::newRow("soft hyphen is shown") << "M\u00adN" << "M\u00adN" << 3;
}

void TerminalScreenTest::zero_width_characters_as_xterm()
{
    QFETCH(QString, input);
    QFETCH(QString, columns);
    QFETCH(int, cursor);
    Terminal t;
    t.feed(input);
    QCOMPARE(columns_of(t.screen.line(0)), columns);
    QCOMPARE(t.screen.cursor().x, cursor);
}

void TerminalScreenTest::utf8_and_sequences_across_pieces_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("fg");
    // The three UTF-8 bytes of 中, split across two feeds, still make one character.
    QTest::newRow("character cut in two") << QList<QByteArray>{"a\xe4\xb8", "\xad"} << "a中" << "default";
    QTest::newRow("character cut in three") << QList<QByteArray>{"\xf0\x9f", "\x98", "\x80"} << "😀" << "default";
    QTest::newRow("sequence cut in two") << QList<QByteArray>{"\x1b[3", "1mA"} << "A" << "red";
    // A lone ESC at the end of a piece is held until the rest of its sequence arrives.
    QTest::newRow("escape alone at the end") << QList<QByteArray>{"\x1b", "[32mA"} << "A" << "green";
    // A lead byte followed by ASCII gives one U+FFFD and keeps the b.
    QTest::newRow("broken character") << QList<QByteArray>{"a\xe4" "b"} << "a\ufffdb" << "default";
    // Both bytes of the over-long form become U+FFFD.
    QTest::newRow("over-long form") << QList<QByteArray>{"\xc0\xafx"} << "\ufffd\ufffdx" << "default";
    // The three bytes of an encoded surrogate half become a single U+FFFD.
    QTest::newRow("surrogate half") << QList<QByteArray>{"\xed\xa0\x80x"} << "\ufffdx" << "default";
    QTest::newRow("title is not shown") << QList<QByteArray>{"\x1b]0;ti", "tle\x07" "A"} << "A" << "default";
    QTest::newRow("title ended by ST") << QList<QByteArray>{"\x1b]2;title\x1b\\A"} << "A" << "default";
    QTest::newRow("device control string") << QList<QByteArray>{"\x1bP1$r\x1b\\A"} << "A" << "default";
}

void TerminalScreenTest::utf8_and_sequences_across_pieces()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, shown);
    QFETCH(QString, fg);
    Terminal t;
    for (const QByteArray& piece : pieces)
        t.screen.feed(piece);
    QCOMPARE(t.line(0), shown);
    // rbegin gives the cell at the highest column of the row's map, the A.
    QCOMPARE(t.screen.line(0).rbegin()->second.fg, fg);
}

void TerminalScreenTest::modes_programs_ask_for_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("mouse");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("flags");
    const int none = int(MouseTracking::NONE);
    const int x10 = int(MouseEncoding::X10);
    // Flags: a application cursor keys, b bracketed paste, f focus events, s alternate scroll,
    // w alternate screen.
    QTest::newRow("at start") << "" << none << x10 << "s";
    QTest::newRow("clicks, SGR") << "\x1b[?1000h\x1b[?1006h" << int(MouseTracking::PRESS_RELEASE)
                                 << int(MouseEncoding::SGR) << "s";
    // Two private modes in one sequence, separated by a semicolon, set both.
    QTest::newRow("drags, urxvt") << "\x1b[?1002;1015h" << int(MouseTracking::DRAG) << int(MouseEncoding::URXVT) << "s";
    QTest::newRow("all motion, UTF-8") << "\x1b[?1003h\x1b[?1005h" << int(MouseTracking::MOTION)
                                       << int(MouseEncoding::UTF8) << "s";
    QTest::newRow("presses only") << "\x1b[?9h" << int(MouseTracking::PRESS) << x10 << "s";
    QTest::newRow("tracking off again") << "\x1b[?1002h\x1b[?1002l" << none << x10 << "s";
    // 1049 is the alternate screen, 1 application cursor keys, 2004 bracketed paste and 1004 focus
    // events; none of them changes the mouse.
    QTest::newRow("vim") << "\x1b[?1049h\x1b[?1h\x1b[?2004h\x1b[?1004h" << none << x10 << "abfsw";
    QTest::newRow("no alternate scroll") << "\x1b[?1007l" << none << x10 << "";
    // ESC c, a full reset, puts every mode back to its start value, which turns alternate scroll
    // on again.
    QTest::newRow("reset ends them") << "\x1b[?1000;1006;2004;1h\x1b" "c" << none << x10 << "s";
}

void TerminalScreenTest::modes_programs_ask_for()
{
    QFETCH(QString, output);
    QFETCH(int, mouse);
    QFETCH(int, encoding);
    QFETCH(QString, flags);
    Terminal t;
    t.feed(output);
    const TerminalScreen::Modes& modes = t.screen.modes();
    QCOMPARE(int(modes.mouse), mouse);
    QCOMPARE(int(modes.mouse_encoding), encoding);
    QCOMPARE(modes.application_cursor_keys, flags.contains('a'));
    QCOMPARE(modes.bracketed_paste, flags.contains('b'));
    QCOMPARE(modes.focus_events, flags.contains('f'));
    QCOMPARE(modes.alternate_scroll, flags.contains('s'));
    QCOMPARE(modes.alternate_screen, flags.contains('w'));
}

void TerminalScreenTest::history_limit_can_change()
{
    Terminal t(20, 5);
    // 3000 line ends on 5 rows scroll 2996 rows, of which the limit keeps 2000.
    t.feed(numbered_lines(3000));
    QCOMPARE(t.screen.history_size(), 2000);
    t.screen.set_history_limit(100);
    QCOMPARE(t.screen.history_size(), 100);
    QCOMPARE(text_of(t.screen.history_row(0)), QString("line 2896"));
    QCOMPARE(text_of(t.screen.history_row(99)), QString("line 2995"));
    t.screen.set_history_limit(100000);
    t.feed(numbered_lines(50000));
    QCOMPARE(t.screen.history_size(), 50100);
    QCOMPARE(text_of(t.screen.history_row(0)), QString("line 2896"));
    QCOMPARE(text_of(t.screen.history_row(50099)), QString("line 49995"));
}

void TerminalScreenTest::rows_keep_their_numbers()
{
    // A row's number counts every row that went into the history, kept or dropped since.
    Terminal t(20, 5);
    t.screen.set_history_limit(10);
    t.feed(numbered_lines(4));
    QCOMPARE(t.screen.grid().scrolled_rows(), uint64_t(0));
    // 34 line ends on 5 rows scroll 30 rows; the count stays 30 although the history keeps only
    // 10.
    t.feed(numbered_lines(30));
    QCOMPARE(t.screen.grid().scrolled_rows(), uint64_t(30));
    QCOMPARE(t.screen.history_size(), 10);
    // Growing the screen brings rows back from the history.
    t.screen.resize(8, 20);
    // Growing by 3 rows takes 3 back from both the history and the count: 27 and 7.
    QCOMPARE(t.screen.grid().scrolled_rows(), uint64_t(27));
    QCOMPARE(t.screen.history_size(), 7);
}

void TerminalScreenTest::erasing_the_history()
{
    Terminal t(20, 5);
    t.feed(numbered_lines(30) + "\x1b[3J");
    QCOMPARE(t.screen.history_size(), 0);
    QCOMPARE(t.line(3), QString("line 29"));
}

void TerminalScreenTest::autowrap_marks_rows_that_go_on()
{
    Terminal t(10, 5);
    // "0123456789" fills row 0 and abc wraps to row 1, so row 0 is marked wrapped; row 1 ends with
    // an explicit CR LF and is not.
    t.feed("0123456789abc\r\nshort");
    QVERIFY(t.screen.grid().line(0).wrapped);
    QVERIFY(!t.screen.grid().line(1).wrapped);
    QCOMPARE(t.line(1), QString("abc"));
    // Without autowrap the last column takes every character that comes.
    t.feed("\x1b[?7l\x1b[3;1H0123456789xyz");
    // Columns 0 to 8 take 0 to 8, then 9, x, y and z each overwrite column 9, leaving z.
    QCOMPARE(t.line(2), QString("012345678z"));
    QVERIFY(!t.screen.grid().line(2).wrapped);
}

KESTRUNE_GUILESS_TEST_MAIN(TerminalScreenTest)
#include "test_terminal_screen.moc"
