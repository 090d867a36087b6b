/*
 * Drives a real shown terminal widget with keys, pastes, mouse buttons and the wheel, and checks
 * the exact text each input makes it emit through send_data, which a QSignalSpy records. Each test
 * builds a fresh Window, waits until it is active and the terminal holds the focus, feeds the
 * terminal output to switch modes (cursor keys, bracketed paste, mouse reporting, alternate
 * screen), and only then sends input. Shared state is the application clipboard and the
 * TerminalPreferences singleton, which init resets before every test so that rows which paste
 * expect "p" and the keys belong to the window unless a row says otherwise.
 */
#include "terminal/ssh_terminal.h"
#include "terminal/terminal_preferences.h"
#include "support/terminal_window.h"
#include "support/test_environment.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {

// A window with the terminal and a line edit, so that there is somewhere else the focus could go.
struct Window {
    // The default argument is evaluated on each call, so every Window gets its own terminal unless
    // a caller passes a subclass such as ExposedTerminal; adding both widgets to the layout
    // reparents them to widget, which then deletes them when the Window goes away.
    explicit Window(SshTerminal* shown = new SshTerminal) : terminal(shown)
    {
        auto* layout = new QVBoxLayout(&widget);
        // The line edit sits above the terminal so that the tests have a second widget to move the
        // focus to and back from.
        layout->addWidget(edit);
        layout->addWidget(terminal);
        widget.resize(700, 500);
        widget.show();
        widget.activateWindow();
        // Focus is asked for after show and activateWindow; ready() then confirms it, because the
        // window system grants activation asynchronously.
        terminal->setFocus();
    }
    bool ready() const
    {
        // qWaitForWindowActive takes a non-const QWidget pointer, hence the cast; it returns false
        // on timeout, which the callers turn into a failed QVERIFY.
        return QTest::qWaitForWindowActive(const_cast<QWidget*>(&widget)) && terminal->hasFocus();
    }
    QWidget widget;
    // Declared after widget, so the edit already exists by the time the constructor body runs, and
    // it is owned by widget once the layout adopts it.
    QLineEdit* edit = new QLineEdit;
    SshTerminal* terminal;
};

// Lets the test ask the terminal to move the focus along the focus chain.
struct ExposedTerminal : SshTerminal {
    using SshTerminal::focusNextPrevChild;
};

// Turns a send_data spy into the list of texts, one per emission, by taking the first argument of
// each recorded call; an empty spy gives an empty list.
QStringList sent_texts(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& arguments : spy)
        texts << arguments.at(0).toString();
    return texts;
}

// The centre of a cell of the screen (column and row from 1) in the terminal's viewport, with the
// view at the bottom.
QPoint cell_centre(const SshTerminal& terminal, int column, int row)
{
    // The screen is the last screen->lines() rows of all rows, so first is the index of its top
    // row; with 324 rows and a 24-line screen, first is 300 and row 2 maps to row_rect(301).
    const QSizeF cell = terminal.cell_size();
    const int first = terminal.row_count() - terminal.screen->lines();
    const QRect rect = terminal.row_rect(first + row - 1);
    // Column is 1-based, so the half-cell offset lands in the middle of the cell: column 3 with
    // cells 8 pixels wide gives rect.left() + 20.
    return QPoint(rect.left() + int((column - 0.5) * cell.width()), rect.center().y());
}

// Sends a mouse event of the kind to the viewport, as the window system would.
void send_mouse(SshTerminal& terminal, QEvent::Type type, Qt::MouseButton button, const QPoint& at,
                Qt::KeyboardModifiers modifiers, Qt::MouseButtons held)
{
    // The global position is derived from the viewport so that both coordinates of the event
    // agree, as they would for a real mouse event.
    QMouseEvent event(type, at, terminal.viewport()->mapToGlobal(at), button, held, modifiers);
    QApplication::sendEvent(terminal.viewport(), &event);
}

// The delta is the vertical angle delta in eighths of a degree, so 120 is one usual wheel notch
// and a positive value scrolls up; the pixel delta stays empty.
void send_wheel(SshTerminal& terminal, int delta, const QPoint& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent event(at, terminal.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(terminal.viewport(), &event);
}

}  // namespace

class SshTerminalInputTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void keys_data();
    void keys();
    void cursor_keys_follow_the_application_data();
    void cursor_keys_follow_the_application();
    void copy_keys_copy_the_selection_data();
    void copy_keys_copy_the_selection();
    void shift_page_keys_scroll_data();
    void shift_page_keys_scroll();
    void paste_turns_line_ends_into_cr();
    void empty_clipboard_pastes_nothing();
    void middle_button_pastes();
    void paste_as_the_program_asked_data();
    void paste_as_the_program_asked();
    void mouse_reaches_programs_that_ask_data();
    void mouse_reaches_programs_that_ask();
    void wheel_data();
    void wheel();
    void typing_brings_the_view_down();
    void tab_keeps_the_focus();
    void context_menu_data();
    void context_menu();
    void keys_the_window_and_the_shell_both_want_data();
    void keys_the_window_and_the_shell_both_want();
    void main_window_shortcuts_reach_the_window_data();
    void main_window_shortcuts_reach_the_window();
};

void SshTerminalInputTest::init()
{
    // Every paste row that expects "p" relies on this clipboard text; init runs before each test
    // function.
    QGuiApplication::clipboard()->setText("p");
    // The keys as the window's; the tests of the other choice set it themselves.
    TerminalPreferences::instance().set_keys_to_shell(false);
    // Multi-line paste confirmation starts on, so tests that paste several lines without answering
    // a question turn it off themselves.
    TerminalPreferences::instance().set_confirm_multiline_paste(true);
}

// Each row gives the key, its modifiers, the text the window system would attach, and the texts
// the terminal must emit; the attached text is not always what is sent (Backspace arrives as "\b"
// but must go out as DEL, Ctrl+V as "\x16" but pastes).
void SshTerminalInputTest::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("sent");
    const int none = Qt::NoModifier;
    const int shift = Qt::ShiftModifier;
    const int ctrl = Qt::ControlModifier;
    const int alt = Qt::AltModifier;
    QTest::newRow("letter") << int(Qt::Key_A) << none << "a" << QStringList{"a"};
    QTest::newRow("capital") << int(Qt::Key_A) << shift << "A" << QStringList{"A"};
    // Alt prefixes the key's text with ESC, so Alt+X sends ESC followed by x.
    QTest::newRow("alt letter") << int(Qt::Key_X) << alt << "x" << QStringList{"\x1bx"};
    QTest::newRow("up by shortcut") << int(Qt::Key_Up) << none << "" << QStringList{"\x1b[A"};
    QTest::newRow("down by shortcut") << int(Qt::Key_Down) << none << "" << QStringList{"\x1b[B"};
    // Shift alone does not change the cursor sequence, while Alt puts an ESC before it.
    QTest::newRow("shift up") << int(Qt::Key_Up) << shift << "" << QStringList{"\x1b[A"};
    QTest::newRow("alt up") << int(Qt::Key_Up) << alt << "" << QStringList{"\x1b\x1b[A"};
    QTest::newRow("shift down") << int(Qt::Key_Down) << shift << "" << QStringList{"\x1b[B"};
    QTest::newRow("left") << int(Qt::Key_Left) << none << "" << QStringList{"\x1b[D"};
    QTest::newRow("right") << int(Qt::Key_Right) << none << "" << QStringList{"\x1b[C"};
    QTest::newRow("home") << int(Qt::Key_Home) << none << "" << QStringList{"\x1b[H"};
    QTest::newRow("end") << int(Qt::Key_End) << none << "" << QStringList{"\x1b[F"};
    QTest::newRow("insert") << int(Qt::Key_Insert) << none << "" << QStringList{"\x1b[2~"};
    QTest::newRow("delete") << int(Qt::Key_Delete) << none << "" << QStringList{"\x1b[3~"};
    QTest::newRow("page up") << int(Qt::Key_PageUp) << none << "" << QStringList{"\x1b[5~"};
    QTest::newRow("page down") << int(Qt::Key_PageDown) << none << "" << QStringList{"\x1b[6~"};
    QTest::newRow("return") << int(Qt::Key_Return) << none << "\r" << QStringList{"\r"};
    QTest::newRow("enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r" << QStringList{"\r"};
    QTest::newRow("backspace is DEL") << int(Qt::Key_Backspace) << none << "\b" << QStringList{"\x7f"};
    QTest::newRow("escape") << int(Qt::Key_Escape) << none << "\x1b" << QStringList{"\x1b"};
    QTest::newRow("tab") << int(Qt::Key_Tab) << none << "\t" << QStringList{"\t"};
    QTest::newRow("shift tab") << int(Qt::Key_Backtab) << shift << "" << QStringList{"\x1b[Z"};
    const QStringList function_keys{"\x1bOP",    "\x1bOQ",    "\x1bOR",    "\x1bOS",
                                    "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
                                    "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
    // F1 to F4 use the SS3 forms and F5 to F12 the CSI tilde forms, with the numbers skipping 16
    // and 22 as the table shows.
    for (int i = 0; i < 12; ++i)
        QTest::newRow(qPrintable(QString("F%1").arg(i + 1)))
            << int(Qt::Key_F1 + i) << none << "" << QStringList{function_keys[i]};
    // Ctrl with a letter sends the letter's code masked to its low five bits: A is 0x41, giving
    // 0x01; Z gives 0x1a; and Ctrl+A must not select all, which keys() checks through the
    // selection size.
    QTest::newRow("ctrl a does not select") << int(Qt::Key_A) << ctrl << "\x01" << QStringList{"\x01"};
    QTest::newRow("ctrl c without selection") << int(Qt::Key_C) << ctrl << "\x03" << QStringList{"\x03"};
    QTest::newRow("ctrl z") << int(Qt::Key_Z) << ctrl << "\x1a" << QStringList{"\x1a"};
    QTest::newRow("ctrl n") << int(Qt::Key_N) << ctrl << "\x0e" << QStringList{"\x0e"};
    // With Ctrl and Alt together the control code goes out without the ESC that Alt alone would
    // add, and the window system supplies no text, so the terminal builds 0x18 from the key.
    QTest::newRow("ctrl alt x has no escape") << int(Qt::Key_X) << (ctrl | alt) << "" << QStringList{"\x18"};
    // These rows expect the clipboard text "p" instead of the control code, because with the keys
    // given to the window the paste shortcuts win.
    QTest::newRow("ctrl v pastes") << int(Qt::Key_V) << ctrl << "\x16" << QStringList{"p"};
    QTest::newRow("ctrl shift v pastes") << int(Qt::Key_V) << (ctrl | shift) << "" << QStringList{"p"};
    QTest::newRow("shift insert pastes") << int(Qt::Key_Insert) << shift << "" << QStringList{"p"};
    QTest::newRow("ctrl alt v pastes") << int(Qt::Key_V) << (ctrl | alt) << "" << QStringList{"p"};
    // A lone modifier emits nothing, and Ctrl+Shift+C with nothing selected is taken as copy and
    // sends nothing either.
    QTest::newRow("shift alone") << int(Qt::Key_Shift) << shift << "" << QStringList{};
    QTest::newRow("ctrl shift c without selection") << int(Qt::Key_C) << (ctrl | shift) << "" << QStringList{};
}

void SshTerminalInputTest::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QStringList, sent);
    Window window;
    QVERIFY(window.ready());
    // Recorded before the key so the check after it shows that no key row changes the selection.
    const int selected_before = window.terminal->selected_text().size();
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    // A Click sends a press and then a release with the given text, as a real keystroke would.
    QTest::sendKeyEvent(QTest::Click, window.terminal, Qt::Key(key), text,
                        Qt::KeyboardModifiers(modifiers));
    QCOMPARE(sent_texts(spy), sent);
    QCOMPARE(window.terminal->selected_text().size(), selected_before);
    // None of these keys, Tab included, may move the focus out of the terminal.
    QVERIFY(window.terminal->hasFocus());
}

// The output column is fed to the terminal before the keys; a '|' in it splits the output into
// separate feeds, so a mode sequence can arrive in two pieces.
void SshTerminalInputTest::cursor_keys_follow_the_application_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("sent");
    const QStringList normal{"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[H", "\x1b[F"};
    const QStringList application{"\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD", "\x1bOH", "\x1bOF"};
    QTest::newRow("normal") << "" << normal;
    // Mode 1 set switches the six keys from CSI forms to SS3 forms; mode 1 reset switches them
    // back.
    QTest::newRow("application cursor keys (vim, less, htop)") << "\x1b[?1h" << application;
    QTest::newRow("set in two pieces") << "\x1b[?|1h" << application;
    QTest::newRow("back to normal") << "\x1b[?1h\x1b[?1l" << normal;
    // The literal is split so that the 'c' is not read as a further hex digit of the escape; the
    // result is ESC c, a full reset, which must also drop the application cursor mode.
    QTest::newRow("reset") << "\x1b[?1h\x1b" "c" << normal;
}

void SshTerminalInputTest::cursor_keys_follow_the_application()
{
    QFETCH(QString, output);
    QFETCH(QStringList, sent);
    Window window;
    QVERIFY(window.ready());
    for (const QString& piece : output.split('|'))
        window.terminal->feed(piece);
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Right, Qt::Key_Left, Qt::Key_Home, Qt::Key_End})
        QTest::keyClick(window.terminal, key);
    QCOMPARE(sent_texts(spy), sent);
    // Shift keeps the sequence (the key handler rather than the shortcut takes it); Alt adds ESC.
    spy.clear();
    QTest::keyClick(window.terminal, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(window.terminal, Qt::Key_Down, Qt::AltModifier);
    // Alt+Down must prefix the mode's own sequence, so the expected text is built from the row's
    // list rather than written out.
    QCOMPARE(sent_texts(spy), (QStringList{sent[0], "\x1b" + sent[1]}));
}

void SshTerminalInputTest::copy_keys_copy_the_selection_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("ctrl c") << int(Qt::Key_C) << int(Qt::ControlModifier);
    QTest::newRow("ctrl shift c") << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("ctrl insert") << int(Qt::Key_Insert) << int(Qt::ControlModifier);
}

void SshTerminalInputTest::copy_keys_copy_the_selection()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Window window;
    QVERIFY(window.ready());
    window.terminal->feed("hello world");
    window.terminal->select_all();
    // Cleared after selecting so that the clipboard check proves the key copied; startsWith allows
    // whatever the selection holds after the fed text.
    QGuiApplication::clipboard()->clear();
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    QTest::keyClick(window.terminal, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // A copy key consumes the keystroke, so Ctrl+C sends no interrupt when there is a selection.
    QCOMPARE(spy.count(), 0);
    QVERIFY(QGuiApplication::clipboard()->text().startsWith("hello world"));
}

void SshTerminalInputTest::shift_page_keys_scroll_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("direction");
    QTest::newRow("page up") << int(Qt::Key_PageUp) << -1;
    QTest::newRow("page down") << int(Qt::Key_PageDown) << 1;
}

void SshTerminalInputTest::shift_page_keys_scroll()
{
    QFETCH(int, key);
    QFETCH(int, direction);
    Window window;
    QVERIFY(window.ready());
    // 300 lines leave enough history for half the scroll range to be a point from which a page can
    // move both up and down.
    QString lines;
    for (int i = 0; i < 300; ++i)
        lines += QString("line %1\r\n").arg(i);
    window.terminal->feed(lines);
    // render_screen brings the scroll bar range up to date with the fed lines before its maximum
    // is read.
    window.terminal->render_screen();
    QScrollBar* bar = window.terminal->verticalScrollBar();
    const int start = bar->maximum() / 2;
    bar->setValue(start);
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    QTest::keyClick(window.terminal, Qt::Key(key), Qt::ShiftModifier);
    QCOMPARE(spy.count(), 0);
    QVERIFY(bar->pageStep() > 1);
    // Shift with Page Up or Page Down moves the view by exactly one page step in the row's
    // direction and sends nothing to the program.
    QCOMPARE(bar->value(), start + direction * bar->pageStep());
}

void SshTerminalInputTest::paste_turns_line_ends_into_cr()
{
    // Without the question that several lines bring (paste_as_the_program_asked).
    TerminalPreferences::instance().set_confirm_multiline_paste(false);
    Window window;
    QVERIFY(window.ready());
    // The paste starts with the focus elsewhere; the test then expects paste_clipboard to give the
    // focus back to the terminal.
    window.edit->setFocus();
    QTRY_VERIFY(window.edit->hasFocus());
    QGuiApplication::clipboard()->setText("one\r\ntwo\nthree\rfour\r\n\nend");
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    window.terminal->paste_clipboard();
    // CR LF and lone LF each become one CR and a lone CR stays: "four\r\n\nend" gives
    // "four\r\rend", so the blank line survives as a second CR.
    QCOMPARE(sent_texts(spy), QStringList{"one\rtwo\rthree\rfour\r\rend"});
    QTRY_VERIFY(window.terminal->hasFocus());
}

void SshTerminalInputTest::empty_clipboard_pastes_nothing()
{
    Window window;
    QVERIFY(window.ready());
    window.edit->setFocus();
    QTRY_VERIFY(window.edit->hasFocus());
    // With nothing on the clipboard neither paste_clipboard nor a middle click emits, and the
    // focus stays in the line edit.
    QGuiApplication::clipboard()->clear();
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    window.terminal->paste_clipboard();
    QCOMPARE(spy.count(), 0);
    QVERIFY(window.edit->hasFocus());
    QTest::mouseClick(window.terminal->viewport(), Qt::MiddleButton);
    QCOMPARE(spy.count(), 0);
}

void SshTerminalInputTest::middle_button_pastes()
{
    Window window;
    QVERIFY(window.ready());
    QGuiApplication::clipboard()->setText("ls\n");
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    QTest::mouseClick(window.terminal->viewport(), Qt::MiddleButton);
    // The middle button pastes the clipboard with the same line-end rule, so "ls\n" goes out as
    // "ls\r".
    QCOMPARE(sent_texts(spy), QStringList{"ls\r"});
    // The left button still selects instead of pasting.
    QTest::mouseClick(window.terminal->viewport(), Qt::LeftButton);
    // The left click must leave the count at the single paste, showing it selects rather than
    // pastes.
    QCOMPARE(spy.count(), 1);
}

// Each row gives the output fed first, the confirmation preference, the button to press if a
// question comes, the clipboard, the texts expected, whether the question came, and the preference
// afterwards.
void SshTerminalInputTest::paste_as_the_program_asked_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("confirm_after");
    const QString bracketed = "\x1b[?2004h";
    // answer: "paste", "paste, don't ask again" or "cancel"; empty where no question may come.
    QTest::newRow("bracketed, several lines, no question")
        << bracketed << true << "" << "one\ntwo\n" << QStringList{"\x1b[200~one\rtwo\r\x1b[201~"} << false << true;
    // An end mark inside the clipboard text is removed, so the text cannot close the bracket early
    // and run the rest as typed input.
    QTest::newRow("bracketed, an end mark in the text is dropped")
        << bracketed << true << "" << "a\x1b[201~rm -rf x\n" << QStringList{"\x1b[200~arm -rf x\r\x1b[201~"} << false
        << true;
    QTest::newRow("bracketed, then turned off") << bracketed + "\x1b[?2004l" << true << "paste" << "one\ntwo"
                                               << QStringList{"one\rtwo"} << true << true;
    // A single line with one trailing line end counts as one line and brings no question.
    QTest::newRow("one line and its end, no question")
        << "" << true << "" << "ls -l\r\n" << QStringList{"ls -l\r"} << false << true;
    QTest::newRow("several lines, pasted") << "" << true << "paste" << "one\ntwo\n\n" << QStringList{"one\rtwo\r\r"}
                                           << true << true;
    QTest::newRow("several lines, cancelled") << "" << true << "cancel" << "one\ntwo" << QStringList{} << true << true;
    // Ticking the box under the question turns the preference off for later pastes, which
    // confirm_after checks.
    QTest::newRow("several lines, don't ask again")
        << "" << true << "paste, don't ask again" << "one\rtwo" << QStringList{"one\rtwo"} << true << false;
    QTest::newRow("several lines, not asked by preference")
        << "" << false << "" << "one\ntwo" << QStringList{"one\rtwo"} << false << false;
}

void SshTerminalInputTest::paste_as_the_program_asked()
{
    QFETCH(QString, output);
    QFETCH(bool, confirm);
    QFETCH(QString, answer);
    QFETCH(QString, clipboard);
    QFETCH(QStringList, sent);
    QFETCH(bool, asked);
    QFETCH(bool, confirm_after);
    TerminalPreferences::instance().set_confirm_multiline_paste(confirm);
    Window window;
    QVERIFY(window.ready());
    window.terminal->feed(output);
    QGuiApplication::clipboard()->setText(clipboard);
    // Answers the question if one comes; the paste waits for it.
    bool was_asked = false;
    // The question is modal, so the key click below does not return until it is closed; the timer
    // polls every 10 ms from inside that modal loop and answers the box once it appears.
    QTimer answerer;
    answerer.setInterval(10);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        answerer.stop();
        // The object name tells the paste question apart from any other modal box that might show
        // up.
        was_asked = box->objectName() == "paste_confirmation";
        box->checkBox()->setChecked(answer.contains("don't ask"));
        for (QAbstractButton* button : box->buttons()) {
            // Mnemonic ampersands are stripped and the text lowercased before comparing it with
            // the part of the answer before the first comma, so "paste, don't ask again" presses
            // the paste button.
            if (button->text().remove('&').toLower() == answer.section(',', 0, 0))
                return button->click();
        }
        // No button matches, as with "cancel", so the box is rejected and nothing is pasted.
        box->reject();
    });
    answerer.start();
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    QTest::keyClick(window.terminal, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Afterwards no modal box may remain open, whether or not a question came.
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(was_asked, asked);
    QCOMPARE(sent_texts(spy), sent);
    QCOMPARE(TerminalPreferences::instance().confirm_multiline_paste(), confirm_after);
}

// Each row gives the mode output, the mouse actions, the reports expected, and whether a selection
// must exist at the end.
void SshTerminalInputTest::mouse_reaches_programs_that_ask_data()
{
    QTest::addColumn<QString>("output");
    // Each action: "press|move|release|double BUTTON COLUMN ROW [shift|ctrl|alt]".
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<bool>("selected");
    const QStringList click{"press left 3 2", "release left 3 2"};
    QTest::newRow("no mode: the mouse selects") << "" << QStringList{"press left 3 2", "move left 9 2", "release left 9 2"}
                                               << QStringList{} << true;
    // X10 reports are ESC [ M and three characters, each value plus 32: space is button 0, '#' is
    // column 3 and '"' is row 2; the release uses button 3, also '#'.
    QTest::newRow("1000, X10 bytes") << "\x1b[?1000h" << click << QStringList{"\x1b[M #\"", "\x1b[M##\""} << false;
    // SGR mode 1006 writes the button, column and row as decimals and ends presses with M and
    // releases with m.
    QTest::newRow("1000 + 1006, SGR") << "\x1b[?1000;1006h" << click << QStringList{"\x1b[<0;3;2M", "\x1b[<0;3;2m"}
                                      << false;
    // urxvt mode 1015 writes decimals with the button plus 32, so a left press is 32 and a release
    // is 35, both ending with M.
    QTest::newRow("1000 + 1015, urxvt") << "\x1b[?1000h\x1b[?1015h" << click
                                        << QStringList{"\x1b[32;3;2M", "\x1b[35;3;2M"} << false;
    // UTF-8 mode 1005 sends a large value as one character: column 110 plus 32 is the single
    // character 142, while the right button gives 2 plus 32, '"'.
    QTest::newRow("1000 + 1005, UTF-8") << "\x1b[?1000;1005h" << QStringList{"press right 110 2"}
                                        << QStringList{QString("\x1b[M\"") + QChar(32 + 110) + "\""} << false;
    // In plain X10 bytes the test expects column 110 to produce no report at all.
    QTest::newRow("X10 bytes cannot carry column 110") << "\x1b[?1000h" << QStringList{"press left 110 2"}
                                                       << QStringList{} << false;
    // Ctrl adds 16 and Alt adds 8 to the button number: the middle button with Ctrl is 1 + 16 =
    // 17, the left with Alt is 0 + 8 = 8.
    QTest::newRow("modifiers") << "\x1b[?1000;1006h"
                               << QStringList{"press middle 1 1 ctrl", "release middle 1 1 ctrl", "press left 2 1 alt"}
                               << QStringList{"\x1b[<17;1;1M", "\x1b[<17;1;1m", "\x1b[<8;2;1M"} << false;
    QTest::newRow("1000 tells no motion") << "\x1b[?1000;1006h"
                                          << QStringList{"press left 3 2", "move left 5 2", "release left 5 2"}
                                          << QStringList{"\x1b[<0;3;2M", "\x1b[<0;5;2m"} << false;
    // Mode 1002 reports motion only while a button is held and only on entering a new cell: the
    // move within cell 3 and the repeated move to cell 5 are silent, the first move to cell 5
    // reports 0 + 32 = 32, and moves with no button are not reported.
    QTest::newRow("1002 tells drags, once a cell")
        << "\x1b[?1002;1006h" << QStringList{"move none 4 4", "press left 3 2", "move left 3 2", "move left 5 2",
                                             "move left 5 2", "release left 5 2", "move none 6 2"}
        << QStringList{"\x1b[<0;3;2M", "\x1b[<32;5;2M", "\x1b[<0;5;2m"} << false;
    // Mode 1003 reports motion with no button as button 3 plus 32, that is 35.
    QTest::newRow("1003 tells all motion") << "\x1b[?1003;1006h" << QStringList{"move none 4 4", "move none 5 4"}
                                           << QStringList{"\x1b[<35;4;4M", "\x1b[<35;5;4M"} << false;
    // Mode 9 reports presses only, without modifiers, so Ctrl+press still gives button 0 and the
    // release is silent.
    QTest::newRow("9 tells presses only") << "\x1b[?9h" << QStringList{"press left 3 2 ctrl", "release left 3 2"}
                                          << QStringList{"\x1b[M #\""} << false;
    QTest::newRow("a double click is a press") << "\x1b[?1000;1006h"
                                               << QStringList{"press left 3 2", "release left 3 2", "double left 3 2",
                                                              "release left 3 2"}
                                               << QStringList{"\x1b[<0;3;2M", "\x1b[<0;3;2m", "\x1b[<0;3;2M",
                                                              "\x1b[<0;3;2m"}
                                               << false;
    // Shift bypasses mouse reporting so the user can still select text while a program has asked
    // for the mouse.
    QTest::newRow("shift still selects") << "\x1b[?1002;1006h"
                                         << QStringList{"press left 3 2 shift", "move left 9 2 shift",
                                                        "release left 9 2 shift"}
                                         << QStringList{} << true;
    QTest::newRow("turned off again") << "\x1b[?1000h\x1b[?1000l" << click << QStringList{} << false;
}

void SshTerminalInputTest::mouse_reaches_programs_that_ask()
{
    QFETCH(QString, output);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, sent);
    QFETCH(bool, selected);
    Window window;
    // Widened so the screen has at least 110 columns for the column-110 rows; the assertion after
    // ready() guards that.
    window.widget.resize(1200, 500);
    QVERIFY(window.ready());
    QVERIFY(window.terminal->screen->columns() >= 110);
    // Two lines of text come first so a selection in rows 1 and 2 has something to select.
    window.terminal->feed("some text on the first lines\r\nsome text on the second one\r\n" + output);
    window.terminal->render_screen();
    QGuiApplication::clipboard()->setText("clipboard");
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    const QHash<QString, Qt::MouseButton> buttons{
        {"left", Qt::LeftButton}, {"middle", Qt::MiddleButton}, {"right", Qt::RightButton}, {"none", Qt::NoButton}};
    const QHash<QString, Qt::KeyboardModifiers> modifiers{
        {"", Qt::NoModifier}, {"shift", Qt::ShiftModifier}, {"ctrl", Qt::ControlModifier}, {"alt", Qt::AltModifier}};
    const QHash<QString, QEvent::Type> types{{"press", QEvent::MouseButtonPress},
                                             {"release", QEvent::MouseButtonRelease},
                                             {"move", QEvent::MouseMove},
                                             {"double", QEvent::MouseButtonDblClick}};
    for (const QString& action : actions) {
        const QStringList parts = action.split(' ');
        // Unknown words map to default values, and parts.value(4) is empty when no modifier is
        // given, which maps to NoModifier.
        const Qt::MouseButton button = buttons.value(parts[1]);
        const QEvent::Type type = types.value(parts[0]);
        const QPoint at = cell_centre(*window.terminal, parts[2].toInt(), parts[3].toInt());
        // A release reports no button still held; a press, double click or move holds the named
        // button, so "move none" is a plain hover and "move left" is a drag.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        send_mouse(*window.terminal, type, type == QEvent::MouseMove ? Qt::NoButton : button, at,
                   modifiers.value(parts.value(4)), held);
    }
    QCOMPARE(sent_texts(spy), sent);
    QCOMPARE(window.terminal->has_selection(), selected);
}

// Each row gives the mode output, the wheel delta, the modifiers, the text all reports make when
// joined, and whether the view left the bottom.
void SshTerminalInputTest::wheel_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("sent");
    // Whether the view moved up into the history.
    QTest::addColumn<bool>("scrolled");
    const QString alternate = "\x1b[?1049h";
    QTest::newRow("history scrolls") << "" << 120 << 0 << "" << true;
    // On the alternate screen one notch of 120 becomes three cursor-up keys, and two notches down
    // become six cursor-down keys.
    QTest::newRow("alternate screen: cursor keys") << alternate << 120 << 0 << "\x1b[A\x1b[A\x1b[A" << false;
    QTest::newRow("alternate screen, down") << alternate << -240 << 0 << QString("\x1b[B").repeated(6) << false;
    QTest::newRow("alternate screen, application keys") << alternate + "\x1b[?1h" << 120 << 0 << "\x1bOA\x1bOA\x1bOA"
                                                        << false;
    // Half a notch sends nothing yet, as the row name says.
    QTest::newRow("half a step sends nothing yet") << alternate << 60 << 0 << "" << false;
    // Resetting mode 1007 stops the wheel from becoming cursor keys, so the view scrolls into
    // history instead.
    QTest::newRow("alternate scroll turned off: the view scrolls")
        << alternate + "\x1b[?1007l" << 120 << 0 << "" << true;
    // With mouse reporting on, each notch is one wheel-button report at cell 5, row 3: up is
    // button 64 in SGR, and down is 65, written in urxvt as 65 + 32 = 97.
    QTest::newRow("mouse asked: wheel buttons") << alternate + "\x1b[?1000;1006h" << 240 << 0
                                               << "\x1b[<64;5;3M\x1b[<64;5;3M" << false;
    QTest::newRow("mouse asked, down, urxvt") << "\x1b[?1000;1015h" << -120 << 0 << "\x1b[97;5;3M" << false;
    QTest::newRow("mouse asked, shift scrolls the history") << "\x1b[?1000;1006h" << 120 << int(Qt::ShiftModifier)
                                                          << "" << true;
}

void SshTerminalInputTest::wheel()
{
    QFETCH(QString, output);
    QFETCH(int, delta);
    QFETCH(int, modifiers);
    QFETCH(QString, sent);
    QFETCH(bool, scrolled);
    Window window;
    QVERIFY(window.ready());
    QString lines;
    // 200 lines give the view history to scroll into, so scrolled can be true.
    for (int i = 0; i < 200; ++i)
        lines += QString("line %1\r\n").arg(i);
    window.terminal->feed(lines + output);
    window.terminal->render_screen();
    QScrollBar* bar = window.terminal->verticalScrollBar();
    const int bottom = bar->value();
    // The view must start at the bottom for the scrolled check to mean anything.
    QCOMPARE(bottom, bar->maximum());
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    send_wheel(*window.terminal, delta, cell_centre(*window.terminal, 5, 3), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(sent_texts(spy).join(""), sent);
    QCOMPARE(bar->value() < bottom, scrolled);
}

void SshTerminalInputTest::typing_brings_the_view_down()
{
    TerminalPreferences::instance().set_confirm_multiline_paste(false);
    Window window;
    QVERIFY(window.ready());
    QString lines;
    for (int i = 0; i < 300; ++i)
        lines += QString("line %1\r\n").arg(i);
    window.terminal->feed(lines);
    window.terminal->render_screen();
    QScrollBar* bar = window.terminal->verticalScrollBar();
    QVERIFY(bar->maximum() > 100);
    // New output keeps a reader at the bottom there, and one further up where they are.
    window.terminal->feed("more\r\n");
    window.terminal->render_screen();
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(10);
    window.terminal->feed("more\r\n");
    window.terminal->render_screen();
    QVERIFY(bar->value() < bar->maximum() - 4);
    // A key, a paste and Enter each bring it down; a modifier alone or Shift+PageUp do not.
    const std::vector<std::function<void()>> inputs{
        [&] { QTest::keyClick(window.terminal, Qt::Key_A); },
        [&] { window.terminal->paste("echo a\necho b"); },
        [&] { QTest::keyClick(window.terminal, Qt::Key_Return); },
    };
    for (const auto& input : inputs) {
        // Reset before each input so each one is tested from the same place up in the history.
        bar->setValue(10);
        QTest::keyClick(window.terminal, Qt::Key_Shift);
        QCOMPARE(bar->value(), 10);
        input();
        QCOMPARE(bar->value(), bar->maximum());
    }
}

void SshTerminalInputTest::tab_keeps_the_focus()
{
    // The subclass makes focusNextPrevChild callable here; the Window takes the widget and its
    // layout owns it from then on.
    auto* terminal = new ExposedTerminal;
    Window window(terminal);
    QVERIFY(window.ready());
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    QTest::keyClick(window.terminal, Qt::Key_Tab);
    QTest::keyClick(window.terminal, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(window.terminal, Qt::Key_Tab, Qt::ShiftModifier);
    // Tab sends a tab, and Backtab or Shift+Tab both send ESC[Z, instead of moving the focus.
    QCOMPARE(sent_texts(spy), (QStringList{"\t", "\x1b[Z", "\x1b[Z"}));
    QVERIFY(window.terminal->hasFocus());
    // Nor does any other way of moving the focus along the chain.
    QVERIFY(!terminal->focusNextPrevChild(true));
    QVERIFY(!terminal->focusNextPrevChild(false));
    QVERIFY(window.terminal->hasFocus());
}

void SshTerminalInputTest::context_menu_data()
{
    // Copy is enabled only with a selection and Paste only with clipboard text, while the
    // separator and Find always report enabled.
    QTest::addColumn<bool>("selection");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("copy_enabled");
    QTest::addColumn<bool>("paste_enabled");
    QTest::newRow("nothing") << false << "" << false << false;
    QTest::newRow("selection") << true << "" << true << false;
    QTest::newRow("clipboard") << false << "x" << false << true;
    QTest::newRow("both") << true << "x" << true << true;
}

void SshTerminalInputTest::context_menu()
{
    QFETCH(bool, selection);
    QFETCH(QString, clipboard);
    QFETCH(bool, copy_enabled);
    QFETCH(bool, paste_enabled);
    Window window;
    QVERIFY(window.ready());
    window.terminal->feed("some text");
    if (selection)
        window.terminal->select_all();
    if (clipboard.isEmpty())
        QGuiApplication::clipboard()->clear();
    else
        QGuiApplication::clipboard()->setText(clipboard);
    QStringList texts;
    QList<bool> enabled;
    QPoint shown_at;
    // The zero-delay timer fires once an event loop runs, and the checks after open_context_menu
    // expect it to have read and closed the menu by the time that call returns.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            texts << action->text();
            enabled << action->isEnabled();
        }
        shown_at = menu->pos();
        menu->close();
    });
    window.terminal->open_context_menu(QPoint(10, 12));
    // The separator has empty text, and Find's label ends in an ellipsis character.
    QCOMPARE(texts, (QStringList{"Copy", "Paste", "", "Find\u2026"}));
    QCOMPARE(enabled, (QList<bool>{copy_enabled, paste_enabled, true, true}));
    // The position given is in viewport coordinates and the menu must open at the matching global
    // point.
    QCOMPARE(shown_at, window.terminal->viewport()->mapToGlobal(QPoint(10, 12)));
}

void SshTerminalInputTest::keys_the_window_and_the_shell_both_want_data()
{
    QTest::addColumn<bool>("keys_to_shell");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("sent");
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    const int alt = Qt::AltModifier;
    // With keys given to the shell, Ctrl+V sends its control code for literal-next and Ctrl+F and
    // Ctrl+N reach the shell, while Ctrl+Shift+V and Shift+Insert still paste; with keys given to
    // the window, Ctrl+V and Ctrl+Alt+V paste.
    QTest::newRow("shell: ctrl v is literal-next") << true << int(Qt::Key_V) << ctrl << QStringList{"\x16"};
    QTest::newRow("shell: ctrl alt v too") << true << int(Qt::Key_V) << (ctrl | alt) << QStringList{"\x16"};
    QTest::newRow("shell: ctrl shift v pastes") << true << int(Qt::Key_V) << (ctrl | shift) << QStringList{"p"};
    QTest::newRow("shell: shift insert pastes") << true << int(Qt::Key_Insert) << shift << QStringList{"p"};
    QTest::newRow("shell: ctrl f is forward-char") << true << int(Qt::Key_F) << ctrl << QStringList{"\x06"};
    QTest::newRow("shell: ctrl n is next-history") << true << int(Qt::Key_N) << ctrl << QStringList{"\x0e"};
    QTest::newRow("window: ctrl v pastes") << false << int(Qt::Key_V) << ctrl << QStringList{"p"};
    QTest::newRow("window: ctrl alt v pastes") << false << int(Qt::Key_V) << (ctrl | alt) << QStringList{"p"};
}

void SshTerminalInputTest::keys_the_window_and_the_shell_both_want()
{
    QFETCH(bool, keys_to_shell);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, sent);
    TerminalPreferences::instance().set_keys_to_shell(keys_to_shell);
    Window window;
    QVERIFY(window.ready());
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    QTest::keyClick(window.terminal, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(sent_texts(spy), sent);
}

void SshTerminalInputTest::main_window_shortcuts_reach_the_window_data()
{
    QTest::addColumn<bool>("keys_to_shell");
    QTest::newRow("keys to the shell") << true;
    QTest::newRow("keys to the window") << false;
}

void SshTerminalInputTest::main_window_shortcuts_reach_the_window()
{
    QFETCH(bool, keys_to_shell);
    TerminalPreferences::instance().set_keys_to_shell(keys_to_shell);
    // Puts the terminal inside a window with its own shortcuts, so the test sees which keys the
    // window takes and which go to the shell.
    TerminalInWindow setup;
    QVERIFY(setup.show_focused(600, 400));
    QSignalSpy spy(setup.terminal, &SshTerminal::send_data);
    setup.press_window_keys(setup.terminal);
    // Every window shortcut must fire unless the keys go to the shell, in which case the shell
    // keys are removed from the expected list and reach the shell as Ctrl+N and Ctrl+F instead.
    QStringList expected = TerminalInWindow::WINDOW_KEYS;
    if (keys_to_shell) {
        for (const QString& keys : TerminalInWindow::SHELL_KEYS)
            expected.removeAll(keys);
    }
    QCOMPARE(setup.activated, expected);
    QCOMPARE(sent_texts(spy), (keys_to_shell ? QStringList{"\x0e", "\x06"} : QStringList{}));
}

// The test class is declared in this source, so its meta-object code comes from the moc file
// included after it.
KESTRUNE_TEST_MAIN(SshTerminalInputTest)
#include "test_ssh_terminal_input.moc"
