/*
 * Exercises the terminal's find bar against a long scrollback. Each test builds a Window whose
 * terminal has been fed 1200 filler rows, a few rows holding "error" in different cases, a screen
 * row and a prompt, then opens the bar with Ctrl+Shift+F and types a needle. The tests read back
 * the bar's count, its "k of n" status and its current location. They map that location's row
 * number to a view row to check its text and visibility, and compare the terminal's find marks
 * with an independent row-by-row search of the rows in view. Other tests check how keys are routed
 * between the field and the shell, where the focus goes on closing, and opening the bar from the
 * context menu.
 */
#include "terminal/find_bar.h"
#include "terminal/ssh_terminal.h"
#include "support/test_environment.h"

#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// 1200 rows of filler with a few rows of interest, most of them deep in the history, and one on
// the screen under the shell's prompt.
const int FILLER_ROWS = 1200;
const QMap<int, QString> SPECIAL_ROWS{
    {10, "Kestrune ERROR: disk full"},
    {600, "error: error: retrying"},
    {1100, "no Errors found"},
};
// It is fed after all the history rows, so it holds the newest match for "error", the one a fresh
// search starts on.
const QString SCREEN_ROW = "tail shows error at the end";

QString output()
{
    QString text;
    for (int i = 0; i < FILLER_ROWS; ++i)
        text += SPECIAL_ROWS.value(i, QString("filler line %1").arg(i)) + "\r\n";
    // The prompt has no line end after it, so the cursor stays on the last row behind it.
    return text + SCREEN_ROW + "\r\nuser@host:~$ ";
}

struct Window {
    Window()
    {
        // Adding the terminal to the layout reparents it to the widget, which then owns and
        // deletes it. The widget member is declared first, so it already exists when the terminal
        // is created.
        auto* layout = new QVBoxLayout(&widget);
        layout->addWidget(terminal);
        widget.resize(900, 600);
        widget.show();
        // Activation and focus are only requested here and may arrive later; ready() waits for
        // both before a test sends keys.
        widget.activateWindow();
        terminal->setFocus();
        // Output is fed and rendered before any test searches, so all rows are in place when the
        // bar first looks.
        terminal->feed(output());
        terminal->render_screen();
    }
    bool ready() const
    {
        // qWaitForWindowActive takes a non-const widget, so the const_cast only satisfies that
        // signature. Both the window's activation and the terminal's focus are needed, because the
        // shortcut and later keys go to the focused widget.
        return QTest::qWaitForWindowActive(const_cast<QWidget*>(&widget)) && terminal->hasFocus();
    }
    // Opens the find bar with its key and types the needle into the field.
    void find(const QString& needle, bool match_case = false)
    {
        // The shortcut goes to the terminal, as a user would press it there. Case matching is set
        // before typing, and keyClicks sends each letter as its own key event, so the field
        // changes as it does when a user types.
        QTest::keyClick(terminal, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        bar()->case_button->setChecked(match_case);
        bar()->field->clear();
        QTest::keyClicks(bar()->field, needle);
    }
    FindBar* bar() const { return terminal->find_bar; }
    QString current_row() const
    {
        // The bar reports an absolute row number, and row_of_number turns it into the terminal's
        // row index before the text is read.
        return terminal->row_text(terminal->row_of_number(bar()->current_location().row));
    }
    // Whether the current match lies wholly inside the view.
    bool current_in_view() const
    {
        const QRect rect = terminal->row_rect(terminal->row_of_number(bar()->current_location().row));
        // A row cut off at either edge of the viewport counts as out of view.
        return rect.top() >= 0 && rect.bottom() < terminal->viewport()->height();
    }
    QWidget widget;
    SshTerminal* terminal = new SshTerminal;
};

using Position = QPair<qint64, int>;

Position position_of(const FindMatch& match)
{
    // Row and start identify a match here; the match's length is checked separately against the
    // needle.
    return {match.row, match.start};
}

// Every place a needle occurs in the rows shown in the view, found row by row.
QList<Position> matches_in_view(SshTerminal* terminal, const QString& needle)
{
    QList<Position> found;
    const auto [first, last] = terminal->rows_in_view();
    for (qint64 number = first; number <= last; ++number) {
        const QString text = terminal->row_text(terminal->row_of_number(number));
        // The search is case-insensitive and resumes past each hit, so occurrences never overlap
        // and "error: error:" gives two. Results come out in row order, then column order, and the
        // marks must follow the same order.
        for (int at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
            found << Position{number, at};
    }
    return found;
}

QStringList sent_texts(const QSignalSpy& spy)
{
    QStringList texts;
    // Each send_data emission carries the text as its first argument, so a test can assert exactly
    // what reached the shell.
    for (const QList<QVariant>& arguments : spy)
        texts << arguments.at(0).toString();
    return texts;
}

}  // namespace

class TerminalFindTest : public QObject {
    Q_OBJECT
private slots:
    void counts_matches_in_history_and_screen_data();
    void counts_matches_in_history_and_screen();
    void next_and_previous_wrap_data();
    void next_and_previous_wrap();
    void marks_the_matches_in_view();
    void new_output_keeps_the_current_match();
    void a_new_text_starts_from_the_view();
    void matches_only_below_the_view_start_at_the_newest();
    void keys_in_the_field_stay_out_of_the_shell();
    void closing_gives_the_focus_back_data();
    void closing_gives_the_focus_back();
    void context_menu_opens_the_bar();
};

void TerminalFindTest::counts_matches_in_history_and_screen_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("match_case");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("status");
    QTest::newRow("any case") << "error" << false << 5 << "5 of 5";
    QTest::newRow("any case, typed in capitals") << "ERROR" << false << 5 << "5 of 5";
    QTest::newRow("lower case only") << "error" << true << 3 << "3 of 3";
    QTest::newRow("capitals only") << "ERROR" << true << 1 << "1 of 1";
    QTest::newRow("longer word") << "errors" << false << 1 << "1 of 1";
    QTest::newRow("deep in the history") << "disk full" << false << 1 << "1 of 1";
    // This is row 11, the ten rows 110 to 119, and the hundred rows 1100 to 1199 less row 1100,
    // which holds a special row: 1 + 10 + 99 = 110.
    QTest::newRow("rows 11, 110 to 119, 1100 to 1199 but 1100")
        << "filler line 11" << false << 110 << "110 of 110";
    QTest::newRow("nowhere") << "zebra" << false << 0 << "0 of 0";
    // An empty needle counts nothing and shows an empty status rather than "0 of 0".
    QTest::newRow("empty field") << "" << false << 0 << "";
}

void TerminalFindTest::counts_matches_in_history_and_screen()
{
    QFETCH(QString, needle);
    QFETCH(bool, match_case);
    QFETCH(int, count);
    QFETCH(QString, status);
    Window window;
    QVERIFY(window.ready());
    // More than 1000 rows must have gone into the history, so most matches lie off the screen.
    QVERIFY(window.terminal->screen->history_size() > 1000);
    window.find(needle, match_case);
    QCOMPARE(window.bar()->match_count(), count);
    // The status is checked twice: as the bar computes it and as its label shows it.
    QCOMPARE(window.bar()->status_text(), status);
    QCOMPARE(window.bar()->status->text(), status);
    // With no match, the current index is reported as -1 and nothing is marked.
    if (count == 0) {
        QCOMPARE(window.bar()->current_match(), -1);
        QVERIFY(window.terminal->find_marks().empty());
        return;
    }
    const FindMatch current = window.bar()->current_location();
    // The text at the current match must equal the needle under the same case rule the search
    // used.
    QCOMPARE(window.current_row().mid(current.start, needle.size()).compare(
                 needle, match_case ? Qt::CaseSensitive : Qt::CaseInsensitive),
             0);
    QVERIFY(window.current_in_view());
}

void TerminalFindTest::next_and_previous_wrap_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("rows");
    const int enter = 0;
    const int shift_enter = 1;
    // These name the row of the first match, the row of the second and third, and the row of the
    // fourth; the fifth match is on SCREEN_ROW.
    const QString first = SPECIAL_ROWS[10];
    const QString second = SPECIAL_ROWS[600];
    const QString fourth = SPECIAL_ROWS[1100];
    // From 5 of 5, Enter steps to older matches: first the one on row 1100, then the two on row
    // 600. The row therefore repeats while the status keeps falling.
    QTest::newRow("enter goes up from the newest")
        << QList<int>{enter, enter, enter} << QStringList{"4 of 5", "3 of 5", "2 of 5"}
        << QStringList{fourth, second, second};
    // Shift+Enter from the newest match wraps to the oldest, on row 10, then climbs through the
    // two matches on row 600.
    QTest::newRow("shift enter wraps to the oldest")
        << QList<int>{shift_enter, shift_enter, shift_enter} << QStringList{"1 of 5", "2 of 5", "3 of 5"}
        << QStringList{first, second, second};
    // Enter from the oldest match wraps around to the newest one, on the screen row.
    QTest::newRow("enter wraps to the newest")
        << QList<int>{shift_enter, enter, enter} << QStringList{"1 of 5", "5 of 5", "4 of 5"}
        << QStringList{first, SCREEN_ROW, fourth};
}

void TerminalFindTest::next_and_previous_wrap()
{
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, rows);
    Window window;
    QVERIFY(window.ready());
    window.find("error");
    QCOMPARE(window.bar()->status_text(), QString("5 of 5"));
    QCOMPARE(window.current_row(), SCREEN_ROW);
    // Each step must also bring the current match into view, whether it lies far up in the history
    // or on the screen.
    for (int i = 0; i < keys.size(); ++i) {
        QTest::keyClick(window.bar()->field, Qt::Key_Return,
                        keys[i] == 1 ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(window.bar()->status_text(), statuses[i]);
        QCOMPARE(window.current_row(), rows[i]);
        QVERIFY2(window.current_in_view(), qPrintable(statuses[i]));
    }
    // The buttons step the same way.
    const int before = window.bar()->current_match();
    window.bar()->next_button->click();
    // current_match is an index that the next button advances by one, wrapping after the fifth
    // match; the previous button undoes that step.
    QCOMPARE(window.bar()->current_match(), (before + 1) % 5);
    window.bar()->previous_button->click();
    QCOMPARE(window.bar()->current_match(), before);
}

void TerminalFindTest::marks_the_matches_in_view()
{
    Window window;
    QVERIFY(window.ready());
    const QString needle = "filler line 11";
    window.find(needle);
    QScrollBar* bar = window.terminal->verticalScrollBar();
    // Where the search left the view, at the top, and where rows 110 to 119 are in view.
    for (int position : {-1, bar->minimum(), 105}) {
        if (position >= 0)
            bar->setValue(position);
        QList<Position> marked;
        int current_marks = 0;
        const std::vector<FindMatch>& marks = window.terminal->find_marks();
        // Marks cover only the rows in view. Each must hold the needle at its start and length,
        // only the mark at current_find_mark may equal the bar's current match, and together the
        // marks must equal a plain search of the same rows, in the same order.
        for (int i = 0; i < int(marks.size()); ++i) {
            const FindMatch& mark = marks[size_t(i)];
            QCOMPARE(window.terminal->row_text(window.terminal->row_of_number(mark.row)).mid(mark.start, mark.length),
                     needle);
            marked << position_of(mark);
            const bool current = position_of(mark) == position_of(window.bar()->current_location());
            QCOMPARE(i == window.terminal->current_find_mark(), current);
            current_marks += current ? 1 : 0;
        }
        const QList<Position> expected = matches_in_view(window.terminal, needle);
        // Each scroll position must show at least one match, or the comparison that follows would
        // prove nothing.
        QVERIFY2(!expected.isEmpty(), qPrintable(QString::number(position)));
        QCOMPARE(marked, expected);
        // The current match is marked exactly once when it is in view, and not at all otherwise.
        QCOMPARE(current_marks, expected.contains(position_of(window.bar()->current_location())) ? 1 : 0);
    }
    // With every match above the view, nothing in view is marked.
    window.bar()->field->setText("disk full");
    // Only row 10 contains "disk full", so once the view is at the bottom no mark remains. Closing
    // the bar must leave no marks either.
    bar->setValue(bar->maximum());
    QVERIFY(matches_in_view(window.terminal, "disk full").isEmpty());
    QVERIFY(window.terminal->find_marks().empty());
    window.bar()->close_bar();
    QVERIFY(window.terminal->find_marks().empty());
}

void TerminalFindTest::new_output_keeps_the_current_match()
{
    Window window;
    QVERIFY(window.ready());
    window.find("error");
    // Two Enters from the newest match land on the second match of row 600, "3 of 5".
    QTest::keyClick(window.bar()->field, Qt::Key_Return);
    QTest::keyClick(window.bar()->field, Qt::Key_Return);
    QCOMPARE(window.current_row(), SPECIAL_ROWS[600]);
    QCOMPARE(window.bar()->status_text(), QString("3 of 5"));
    // Both new matches come after every old one, so the count grows to seven while the current
    // index and its row stay put.
    window.terminal->feed("\r\nanother error\r\nand one more ERROR\r\n");
    window.terminal->render_screen();
    // The scroll value is read after rendering the new output; it must not move once the bar has
    // taken in the new matches.
    const int value = window.terminal->verticalScrollBar()->value();
    // QTRY_COMPARE retries until its timeout, which allows the bar to count the new matches some
    // time after the output arrives.
    QTRY_COMPARE(window.bar()->match_count(), 7);
    QCOMPARE(window.bar()->status_text(), QString("3 of 7"));
    QCOMPARE(window.current_row(), SPECIAL_ROWS[600]);
    // The reader, far up in the history, stays where they were.
    QCOMPARE(window.terminal->verticalScrollBar()->value(), value);
}

void TerminalFindTest::a_new_text_starts_from_the_view()
{
    Window window;
    QVERIFY(window.ready());
    window.find("error");
    // Shift+Enter from 5 of 5 wraps to 1 of 5, the capitalised ERROR on row 10.
    QTest::keyClick(window.bar()->field, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(window.current_row(), SPECIAL_ROWS[10]);
    // Typed on, the text keeps its place at row 10 rather than the bottom of the view.
    QTest::keyClicks(window.bar()->field, ": d");
    // The text is now "error: d", which in any case matches only row 10.
    QCOMPARE(window.current_row(), SPECIAL_ROWS[10]);
    // A text typed over the old one starts from the view: the last match in it, not the first
    // after row 10, though "filler line 1" is typed letter by letter.
    window.bar()->field->selectAll();
    // After selectAll, the first letter replaces the whole text and starts a new search; the
    // letters after it only extend that new text.
    QTest::keyClicks(window.bar()->field, "filler line 1");
    const QList<Position> in_view = matches_in_view(window.terminal, "filler line 1");
    // With more than two matches in view, the last one differs from the first, so the check below
    // can tell the two rules apart.
    QVERIFY(in_view.size() > 2);
    QCOMPARE(position_of(window.bar()->current_location()), in_view.last());
}

void TerminalFindTest::matches_only_below_the_view_start_at_the_newest()
{
    Window window;
    QVERIFY(window.ready());
    window.terminal->verticalScrollBar()->setValue(0);
    // Rows 119 and 1190 to 1199, all far below the oldest rows in view.
    window.find("filler line 119");
    // With no match at or above the view, the search starts at the newest match, 11 of 11, and
    // scrolls it into view; Enter then steps back to the match before it.
    QCOMPARE(window.bar()->status_text(), QString("11 of 11"));
    QCOMPARE(window.current_row(), QString("filler line 1199"));
    QVERIFY(window.current_in_view());
    QTest::keyClick(window.bar()->field, Qt::Key_Return);
    QCOMPARE(window.current_row(), QString("filler line 1198"));
}

void TerminalFindTest::keys_in_the_field_stay_out_of_the_shell()
{
    Window window;
    QVERIFY(window.ready());
    // The clipboard is given known text for Ctrl+V, and the spy on send_data records anything that
    // would reach the shell.
    QGuiApplication::clipboard()->setText("pasted");
    QSignalSpy sent(window.terminal, &SshTerminal::send_data);
    window.find("err");
    QVERIFY(window.bar()->field->hasFocus());
    // Ctrl+V in the field pastes into the field, after "err".
    QTest::keyClick(window.bar()->field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(window.bar()->field->text(), QString("errpasted"));
    // Navigation, Tab, the paste and copy shortcuts, F5, PageUp, Ctrl+C and the find shortcut
    // itself are each pressed in the field; the focus must still be there after every one.
    const QList<QPair<int, int>> keys{
        {Qt::Key_Up, Qt::NoModifier},          {Qt::Key_Down, Qt::NoModifier},
        {Qt::Key_Tab, Qt::NoModifier},         {Qt::Key_Backtab, Qt::ShiftModifier},
        {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_Insert, Qt::ShiftModifier},   {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_Insert, Qt::ControlModifier}, {Qt::Key_F5, Qt::NoModifier},
        {Qt::Key_PageUp, Qt::NoModifier},      {Qt::Key_C, Qt::ControlModifier},
        {Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier},
    };
    for (const auto& key : keys) {
        QTest::keyClick(window.bar()->field, Qt::Key(key.first), Qt::KeyboardModifiers(key.second));
        QVERIFY2(window.bar()->field->hasFocus(), qPrintable(QKeySequence(key.first | key.second).toString()));
    }
    QTest::keyClick(window.bar()->field, Qt::Key_Escape);
    // After all of these keys and Escape, not a single send_data emission may have happened, and
    // Escape must have hidden the bar.
    QCOMPARE(sent_texts(sent), QStringList());
    QVERIFY(window.bar()->isHidden());
}

void TerminalFindTest::closing_gives_the_focus_back_data()
{
    QTest::addColumn<bool>("by_button");
    QTest::newRow("escape") << false;
    QTest::newRow("close button") << true;
}

void TerminalFindTest::closing_gives_the_focus_back()
{
    QFETCH(bool, by_button);
    Window window;
    QVERIFY(window.ready());
    // The spy starts before the bar opens, so anything the search keys sent to the shell would
    // show up in the final list.
    QSignalSpy sent(window.terminal, &SshTerminal::send_data);
    window.find("error");
    QVERIFY(window.bar()->isVisible());
    QVERIFY(window.bar()->field->hasFocus());
    QVERIFY(!window.terminal->find_marks().empty());
    if (by_button)
        window.bar()->close_button->click();
    else
        QTest::keyClick(window.bar()->field, Qt::Key_Escape);
    // Both ways of closing must hide the bar, give the focus back to the terminal, clear the marks
    // and leave no selection behind.
    QVERIFY(window.bar()->isHidden());
    QVERIFY(window.terminal->hasFocus());
    QVERIFY(window.terminal->find_marks().empty());
    QVERIFY(!window.terminal->has_selection());
    // The terminal's keys go to the shell again, Escape too.
    QTest::keyClick(window.terminal, Qt::Key_Escape);
    QTest::keyClick(window.terminal, Qt::Key_C, Qt::ControlModifier);
    // Escape and Ctrl+C now reach the shell as 0x1b and 0x03, and nothing typed during the search
    // did.
    QCOMPARE(sent_texts(sent), (QStringList{"\x1b", "\x03"}));
    // Opened again, the bar finds its text again.
    QTest::keyClick(window.terminal, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    // Reopening keeps the last needle, selected so that typing replaces it, and finds its matches
    // again with the newest one current.
    QCOMPARE(window.bar()->field->selectedText(), QString("error"));
    QCOMPARE(window.bar()->status_text(), QString("5 of 5"));
}

void TerminalFindTest::context_menu_opens_the_bar()
{
    Window window;
    QVERIFY(window.ready());
    QStringList texts;
    // The zero timer runs once events are processed. The comparison right after open_context_menu
    // expects it to have run while the menu was the active popup; when there is no popup, the
    // lambda does nothing.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Every action's text is recorded, including the separator as an empty string.
        for (QAction* action : menu->actions())
            texts << action->text();
        for (QAction* action : menu->actions()) {
            // Find… is triggered only if it is enabled, and only after the menu has closed.
            if (action->text() == QString("Find\u2026") && action->isEnabled()) {
                menu->close();
                action->trigger();
            }
        }
    });
    window.terminal->open_context_menu(QPoint(10, 12));
    QCOMPARE(texts, (QStringList{"Copy", "Paste", "", "Find\u2026"}));
    QVERIFY(window.bar() && window.bar()->isVisible());
    // The window's focus is in the field, also while the closing menu leaves no window active.
    QTRY_COMPARE(window.widget.focusWidget(), window.bar()->field);
}

KESTRUNE_TEST_MAIN(TerminalFindTest)
#include "test_terminal_find.moc"
