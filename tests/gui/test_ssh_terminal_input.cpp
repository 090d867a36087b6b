#include "terminal/ssh_terminal.h"
#include "terminal/terminal_preferences.h"
#include "support/terminal_window.h"
#include "support/test_environment.h"

#include <QAction>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A window with the terminal and a line edit, so that there is somewhere else the focus could go.
struct Window {
    explicit Window(SshTerminal* shown = new SshTerminal) : terminal(shown)
    {
        auto* layout = new QVBoxLayout(&widget);
        layout->addWidget(edit);
        layout->addWidget(terminal);
        widget.resize(700, 500);
        widget.show();
        widget.activateWindow();
        terminal->setFocus();
    }
    bool ready() const
    {
        return QTest::qWaitForWindowActive(const_cast<QWidget*>(&widget)) && terminal->hasFocus();
    }
    QWidget widget;
    QLineEdit* edit = new QLineEdit;
    SshTerminal* terminal;
};

// Lets the test ask the terminal to move the focus along the focus chain.
struct ExposedTerminal : SshTerminal {
    using SshTerminal::focusNextPrevChild;
};

QStringList sent_texts(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& arguments : spy)
        texts << arguments.at(0).toString();
    return texts;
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
    QGuiApplication::clipboard()->setText("p");
    // The keys as the window's; the tests of the other choice set it themselves.
    TerminalPreferences::instance().set_keys_to_shell(false);
}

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
    QTest::newRow("alt letter") << int(Qt::Key_X) << alt << "x" << QStringList{"\x1bx"};
    QTest::newRow("up by shortcut") << int(Qt::Key_Up) << none << "" << QStringList{"\x1b[A"};
    QTest::newRow("down by shortcut") << int(Qt::Key_Down) << none << "" << QStringList{"\x1b[B"};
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
    for (int i = 0; i < 12; ++i)
        QTest::newRow(qPrintable(QString("F%1").arg(i + 1)))
            << int(Qt::Key_F1 + i) << none << "" << QStringList{function_keys[i]};
    QTest::newRow("ctrl a does not select") << int(Qt::Key_A) << ctrl << "\x01" << QStringList{"\x01"};
    QTest::newRow("ctrl c without selection") << int(Qt::Key_C) << ctrl << "\x03" << QStringList{"\x03"};
    QTest::newRow("ctrl z") << int(Qt::Key_Z) << ctrl << "\x1a" << QStringList{"\x1a"};
    QTest::newRow("ctrl n") << int(Qt::Key_N) << ctrl << "\x0e" << QStringList{"\x0e"};
    QTest::newRow("ctrl alt x has no escape") << int(Qt::Key_X) << (ctrl | alt) << "" << QStringList{"\x18"};
    QTest::newRow("ctrl v pastes") << int(Qt::Key_V) << ctrl << "\x16" << QStringList{"p"};
    QTest::newRow("ctrl shift v pastes") << int(Qt::Key_V) << (ctrl | shift) << "" << QStringList{"p"};
    QTest::newRow("shift insert pastes") << int(Qt::Key_Insert) << shift << "" << QStringList{"p"};
    QTest::newRow("ctrl alt v pastes") << int(Qt::Key_V) << (ctrl | alt) << "" << QStringList{"p"};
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
    const int selected_before = window.terminal->selected_text().size();
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    QTest::sendKeyEvent(QTest::Click, window.terminal, Qt::Key(key), text,
                        Qt::KeyboardModifiers(modifiers));
    QCOMPARE(sent_texts(spy), sent);
    QCOMPARE(window.terminal->selected_text().size(), selected_before);
    QVERIFY(window.terminal->hasFocus());
}

void SshTerminalInputTest::cursor_keys_follow_the_application_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("sent");
    const QStringList normal{"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[H", "\x1b[F"};
    const QStringList application{"\x1bOA", "\x1bOB", "\x1bOC", "\x1bOD", "\x1bOH", "\x1bOF"};
    QTest::newRow("normal") << "" << normal;
    QTest::newRow("application cursor keys (vim, less, htop)") << "\x1b[?1h" << application;
    QTest::newRow("set in two pieces") << "\x1b[?|1h" << application;
    QTest::newRow("back to normal") << "\x1b[?1h\x1b[?1l" << normal;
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
    QGuiApplication::clipboard()->clear();
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    QTest::keyClick(window.terminal, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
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
    QString lines;
    for (int i = 0; i < 300; ++i)
        lines += QString("line %1\r\n").arg(i);
    window.terminal->feed(lines);
    window.terminal->render_screen();
    QScrollBar* bar = window.terminal->verticalScrollBar();
    const int start = bar->maximum() / 2;
    bar->setValue(start);
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    QTest::keyClick(window.terminal, Qt::Key(key), Qt::ShiftModifier);
    QCOMPARE(spy.count(), 0);
    QVERIFY(bar->pageStep() > 1);
    QCOMPARE(bar->value(), start + direction * bar->pageStep());
}

void SshTerminalInputTest::paste_turns_line_ends_into_cr()
{
    Window window;
    QVERIFY(window.ready());
    window.edit->setFocus();
    QTRY_VERIFY(window.edit->hasFocus());
    QGuiApplication::clipboard()->setText("one\r\ntwo\nthree\rfour\r\n\nend");
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    window.terminal->paste_clipboard();
    QCOMPARE(sent_texts(spy), QStringList{"one\rtwo\rthree\rfour\r\rend"});
    QTRY_VERIFY(window.terminal->hasFocus());
}

void SshTerminalInputTest::empty_clipboard_pastes_nothing()
{
    Window window;
    QVERIFY(window.ready());
    window.edit->setFocus();
    QTRY_VERIFY(window.edit->hasFocus());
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
    QCOMPARE(sent_texts(spy), QStringList{"ls\r"});
    // The left button still selects instead of pasting.
    QTest::mouseClick(window.terminal->viewport(), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
}

void SshTerminalInputTest::tab_keeps_the_focus()
{
    auto* terminal = new ExposedTerminal;
    Window window(terminal);
    QVERIFY(window.ready());
    QSignalSpy spy(window.terminal, &SshTerminal::send_data);
    QTest::keyClick(window.terminal, Qt::Key_Tab);
    QTest::keyClick(window.terminal, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(window.terminal, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(sent_texts(spy), (QStringList{"\t", "\x1b[Z", "\x1b[Z"}));
    QVERIFY(window.terminal->hasFocus());
    // Nor does any other way of moving the focus along the chain.
    QVERIFY(!terminal->focusNextPrevChild(true));
    QVERIFY(!terminal->focusNextPrevChild(false));
    QVERIFY(window.terminal->hasFocus());
}

void SshTerminalInputTest::context_menu_data()
{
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
    QCOMPARE(texts, (QStringList{"Copy", "Paste", "", "Find\u2026"}));
    QCOMPARE(enabled, (QList<bool>{copy_enabled, paste_enabled, true, true}));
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
    TerminalInWindow setup;
    QVERIFY(setup.show_focused(600, 400));
    QSignalSpy spy(setup.terminal, &SshTerminal::send_data);
    setup.press_window_keys(setup.terminal);
    QStringList expected = TerminalInWindow::WINDOW_KEYS;
    if (keys_to_shell) {
        for (const QString& keys : TerminalInWindow::SHELL_KEYS)
            expected.removeAll(keys);
    }
    QCOMPARE(setup.activated, expected);
    QCOMPARE(sent_texts(spy), (keys_to_shell ? QStringList{"\x0e", "\x06"} : QStringList{}));
}

KESTRUNE_TEST_MAIN(SshTerminalInputTest)
#include "test_ssh_terminal_input.moc"
