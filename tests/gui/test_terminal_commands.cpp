/*
 * Sends key presses to SshTerminal and checks where each ends up: as bytes to the shell through
 * send_data, in the find bar, as paste or copy, as a font size step, or at the enclosing window's
 * shortcuts, which depends on the keys_to_shell preference. Font size changes are followed through
 * the cell size, the cell counts announced with terminal_resized, the size limits and the scroll
 * position. Tests build a window, wait until it is active with the terminal focused, and create
 * their spies after that setup, so a spy records only the effects of the keys pressed afterwards.
 */
#include "terminal/find_bar.h"
#include "terminal/ssh_terminal.h"
#include "terminal/terminal_preferences.h"
#include "support/terminal_window.h"
#include "support/test_environment.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// A top-level widget with the terminal in its layout, which reparents the terminal so the widget
// deletes it; widget is declared first, so it exists before terminal is created and the body adds
// it.
struct Window {
    explicit Window(QSize size = QSize(900, 600))
    {
        auto* layout = new QVBoxLayout(&widget);
        layout->addWidget(terminal);
        widget.resize(size);
        widget.show();
        widget.activateWindow();
        terminal->setFocus();
    }
    bool ready() const
    {
        // qWaitForWindowActive takes a non-const widget, hence the cast; the key tests need both
        // an active window and a focused terminal.
        return QTest::qWaitForWindowActive(const_cast<QWidget*>(&widget)) && terminal->hasFocus();
    }
    QWidget widget;
    SshTerminal* terminal = new SshTerminal;
};

QStringList sent_texts(const QSignalSpy& spy)
{
    // The first argument of each send_data emission, in emission order.
    QStringList texts;
    for (const QList<QVariant>& arguments : spy)
        texts << arguments.at(0).toString();
    return texts;
}

// The size in cells that the last terminal_resized announced.
QSize announced(const QSignalSpy& spy)
{
    // With no announcement the result is an invalid QSize, which compares unequal to any real cell
    // count.
    return spy.isEmpty() ? QSize() : QSize(spy.last().at(0).toInt(), spy.last().at(1).toInt());
}

}  // namespace

class TerminalCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void key_routing_data();
    void key_routing();
    void window_shortcuts_stay_the_windows_data();
    void window_shortcuts_stay_the_windows();
    void font_size_changes_the_cells_data();
    void font_size_changes_the_cells();
    void font_size_has_limits_data();
    void font_size_has_limits();
    void font_size_is_per_terminal();
    void view_scrolled_after_a_font_change_stays();
};

void TerminalCommandsTest::key_routing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<bool>("finds");
    // Font size change in pixels; each row starts two steps above the default size.
    QTest::addColumn<int>("font_change");
    // Plain ints, so rows can combine modifiers with | and store them in an int column;
    // key_routing turns them back into flags.
    const int none = Qt::NoModifier;
    const int shift = Qt::ShiftModifier;
    const int ctrl = Qt::ControlModifier;
    const int alt = Qt::AltModifier;
    const int keypad = Qt::KeypadModifier;
    // Ctrl+Shift+F opens the find bar and sends nothing, though its text is 0x06.
    QTest::newRow("ctrl shift f finds") << int(Qt::Key_F) << (ctrl | shift) << "\x06" << QStringList{} << true << 0;
    // With Alt the text is empty, yet 0x06 is still sent, so the byte follows the key and Ctrl
    // rather than the text.
    QTest::newRow("ctrl alt f sends 0x06") << int(Qt::Key_F) << (ctrl | alt) << "" << QStringList{"\x06"} << false << 0;
    QTest::newRow("ctrl alt shift f sends 0x06")
        << int(Qt::Key_F) << (ctrl | alt | shift) << "" << QStringList{"\x06"} << false << 0;
    // Ctrl+F alone is no command here, so its text goes to the shell.
    QTest::newRow("ctrl f without a window sends 0x06") << int(Qt::Key_F) << ctrl << "\x06" << QStringList{"\x06"} << false << 0;
    // Alt prefixes the character with ESC.
    QTest::newRow("alt f") << int(Qt::Key_F) << alt << "f" << QStringList{"\x1b" "f"} << false << 0;
    QTest::newRow("shift f") << int(Qt::Key_F) << shift << "F" << QStringList{"F"} << false << 0;
    // Each zoom-in row grows the font by one pixel, whether + is shifted, unshifted or on the
    // keypad.
    QTest::newRow("ctrl =") << int(Qt::Key_Equal) << ctrl << "=" << QStringList{} << false << 1;
    QTest::newRow("ctrl + with shift") << int(Qt::Key_Plus) << (ctrl | shift) << "+" << QStringList{} << false << 1;
    QTest::newRow("ctrl + unshifted") << int(Qt::Key_Plus) << ctrl << "+" << QStringList{} << false << 1;
    QTest::newRow("ctrl keypad +") << int(Qt::Key_Plus) << (ctrl | keypad) << "+" << QStringList{} << false << 1;
    QTest::newRow("ctrl -") << int(Qt::Key_Minus) << ctrl << "-" << QStringList{} << false << -1;
    QTest::newRow("ctrl keypad -") << int(Qt::Key_Minus) << (ctrl | keypad) << "-" << QStringList{} << false << -1;
    // Ctrl+0 returns to the default size, two pixels below where every row starts, so the change
    // is -2.
    QTest::newRow("ctrl 0") << int(Qt::Key_0) << ctrl << "0" << QStringList{} << false << -2;
    QTest::newRow("ctrl shift 0, where 0 is shifted") << int(Qt::Key_0) << (ctrl | shift) << "0" << QStringList{} << false << -2;
    // Ctrl with Alt is no zoom: Alt's ESC prefix goes out with "=".
    QTest::newRow("ctrl alt = is text") << int(Qt::Key_Equal) << (ctrl | alt) << "=" << QStringList{"\x1b="} << false << 0;
    QTest::newRow("alt -") << int(Qt::Key_Minus) << alt << "-" << QStringList{"\x1b-"} << false << 0;
    QTest::newRow("=") << int(Qt::Key_Equal) << none << "=" << QStringList{"="} << false << 0;
    QTest::newRow("0") << int(Qt::Key_0) << none << "0" << QStringList{"0"} << false << 0;
    QTest::newRow("keypad +") << int(Qt::Key_Plus) << keypad << "+" << QStringList{"+"} << false << 0;
    // Ctrl+_ stays a control byte for the shell, even with Shift held.
    QTest::newRow("ctrl _ still sends 0x1f") << int(Qt::Key_Underscore) << (ctrl | shift) << "\x1f" << QStringList{"\x1f"} << false << 0;
    QTest::newRow("ctrl 1 is text") << int(Qt::Key_1) << ctrl << "1" << QStringList{"1"} << false << 0;
    // Pastes the clipboard text "p" that key_routing sets.
    QTest::newRow("ctrl shift v still pastes") << int(Qt::Key_V) << (ctrl | shift) << "" << QStringList{"p"} << false << 0;
    QTest::newRow("ctrl shift c still copies") << int(Qt::Key_C) << (ctrl | shift) << "" << QStringList{} << false << 0;
    // Meta with Ctrl is no zoom either; the plain text is sent.
    QTest::newRow("meta ctrl = is no zoom") << int(Qt::Key_Equal) << (ctrl | int(Qt::MetaModifier)) << "=" << QStringList{"="} << false << 0;
}

void TerminalCommandsTest::key_routing()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QStringList, sent);
    QFETCH(bool, finds);
    QFETCH(int, font_change);
    QGuiApplication::clipboard()->setText("p");
    Window window;
    QVERIFY(window.ready());
    // Starting two pixels up gives Ctrl+0 a change to make and to announce.
    window.terminal->change_font_size(2);
    const int pixels = window.terminal->font_pixels();
    const QSize cells(window.terminal->screen->columns(), window.terminal->screen->lines());
    // Spies made after that change, so they see only the key's own effects.
    QSignalSpy sent_spy(window.terminal, &SshTerminal::send_data);
    QSignalSpy resized(window.terminal, &SshTerminal::terminal_resized);
    QTest::sendKeyEvent(QTest::Click, window.terminal, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(sent_texts(sent_spy), sent);
    // find_bar is null until first opened, hence the check before isVisible.
    QCOMPARE(window.terminal->find_bar && window.terminal->find_bar->isVisible(), finds);
    QCOMPARE(window.terminal->font_pixels() - pixels, font_change);
    // A size change always announces, and no change announces nothing.
    QCOMPARE(resized.isEmpty(), font_change == 0);
    if (font_change != 0) {
        const QSize now(window.terminal->screen->columns(), window.terminal->screen->lines());
        QCOMPARE(announced(resized), now);
        // A larger font gives fewer columns, a smaller one more.
        QVERIFY(font_change > 0 ? now.width() < cells.width() : now.width() > cells.width());
    }
}

void TerminalCommandsTest::window_shortcuts_stay_the_windows_data()
{
    QTest::addColumn<bool>("keys_to_shell");
    QTest::newRow("keys to the shell") << true;
    QTest::newRow("keys to the window") << false;
}

void TerminalCommandsTest::window_shortcuts_stay_the_windows()
{
    QFETCH(bool, keys_to_shell);
    // Set before the window is built; it decides whether keys pressed in the terminal reach the
    // shell instead of the window.
    TerminalPreferences::instance().set_keys_to_shell(keys_to_shell);
    TerminalInWindow setup;
    SshTerminal* terminal = setup.terminal;
    QVERIFY(setup.show_focused(800, 500));
    QSignalSpy sent(terminal, &SshTerminal::send_data);
    // Opening the find bar fires no window shortcut.
    QTest::keyClick(terminal, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(terminal->find_bar && terminal->find_bar->isVisible());
    QVERIFY(setup.activated.isEmpty());
    // From the find field the window keeps all of its shortcuts; from the terminal those the
    // shell is given go to the shell.
    for (QWidget* focus : {static_cast<QWidget*>(terminal->find_bar->field), static_cast<QWidget*>(terminal)}) {
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        setup.activated.clear();
        setup.press_window_keys(focus);
        // All the window's keys, less the shell's ones when the terminal has focus and keys go to
        // the shell.
        QStringList expected = TerminalInWindow::WINDOW_KEYS;
        if (keys_to_shell && focus == terminal) {
            for (const QString& keys : TerminalInWindow::SHELL_KEYS)
                expected.removeAll(keys);
        }
        QCOMPARE(setup.activated, expected);
    }
    // The shell keys reach send_data as these two bytes only when the preference gives them to the
    // shell.
    QCOMPARE(sent_texts(sent), (keys_to_shell ? QStringList{"\x0e", "\x06"} : QStringList{}));
}

void TerminalCommandsTest::font_size_changes_the_cells_data()
{
    QTest::addColumn<QSize>("window_size");
    QTest::newRow("small window") << QSize(640, 420);
    QTest::newRow("large window") << QSize(1400, 900);
}

void TerminalCommandsTest::font_size_changes_the_cells()
{
    QFETCH(QSize, window_size);
    Window window(window_size);
    QVERIFY(window.ready());
    SshTerminal* terminal = window.terminal;
    // 300 lines give history, so a scroll bar appears and the view sits at its bottom.
    for (int i = 0; i < 300; ++i)
        terminal->feed(QString("line %1\r\n").arg(i));
    terminal->render_screen();
    // The scroll bar, which narrows the view, shows up once the view has laid the rows out.
    QTRY_VERIFY(terminal->verticalScrollBar()->isVisible());
    const int default_pixels = terminal->font_pixels();
    QCOMPARE(default_pixels, 13);
    const QSize default_cells(terminal->screen->columns(), terminal->screen->lines());
    QSignalSpy resized(terminal, &SshTerminal::terminal_resized);
    QSize previous = default_cells;
    QSize largest_font_cells;
    // Three steps up to 16 pixels, then five down to 11, crossing the default on the way.
    const QList<int> steps{1, 1, 1, -1, -1, -1, -1, -1};
    for (int step : steps) {
        // Counted before the key, to show nothing was announced when the cells stay the same.
        const int announcements = resized.count();
        QTest::keyClick(terminal, step > 0 ? Qt::Key_Equal : Qt::Key_Minus, Qt::ControlModifier);
        const QSize now(terminal->screen->columns(), terminal->screen->lines());
        // Fonts drawn with whole-pixel advances (Windows) can keep a cell's size for one pixel
        // more or less; the server is told of every change, and only of a change.
        if (now != previous)
            QCOMPARE(announced(resized), now);
        else
            QCOMPARE(resized.count(), announcements);
        // The text is laid out in the new size, and the cells are what fits the view in it.
        const QSizeF cell = terminal->cell_size();
        const QFontMetricsF metrics(terminal->font());
        QCOMPARE(terminal->font().pixelSize(), terminal->font_pixels());
        // The cell width is the advance of 'M' rounded to whole pixels.
        QCOMPARE(cell.width(), qreal(qRound(metrics.horizontalAdvance('M'))));
        QVERIFY(cell.height() >= metrics.ascent() + metrics.descent());
        const int margin = SshTerminal::MARGIN;
        // Whole cells in the viewport less both margins; 1e-6 keeps an exact fit that floating
        // point puts just below a whole number from losing a cell.
        const int columns = int((terminal->viewport()->width() - 2 * margin) / cell.width() + 1e-6);
        const int rows = int((terminal->viewport()->height() - 2 * margin) / cell.height() + 1e-6);
        // Clamped to at least 20 columns and 5 rows, the same minimums as on resizing.
        QCOMPARE(now, QSize(std::max(20, columns), std::max(5, rows)));
        if (step > 0)
            QVERIFY(now.width() <= previous.width() && now.height() <= previous.height());
        else
            QVERIFY(now.width() >= previous.width() && now.height() >= previous.height());
        previous = now;
        // 16 pixels, the largest size these steps reach.
        if (terminal->font_pixels() == default_pixels + 3)
            largest_font_cells = now;
        // A reader at the bottom stays there, also once the view has laid the rows out anew, and
        // new output follows.
        QScrollBar* bar = terminal->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        // Gives the view 20 ms to lay its rows out anew at the new size before checking again that
        // it still sits at the bottom.
        QTest::qWait(20);
        QCOMPARE(bar->value(), bar->maximum());
        terminal->feed(QString("more output %1\r\n").arg(previous.width()));
        terminal->render_screen();
        QTest::qWait(20);
        QCOMPARE(bar->value(), bar->maximum());
    }
    // Three pixels more make fewer cells, two fewer make more.
    QVERIFY(largest_font_cells.width() < default_cells.width());
    // previous now holds the cells at 11 pixels.
    QVERIFY(previous.width() > default_cells.width());
    QCOMPARE(terminal->font_pixels(), default_pixels - 2);
    // Ctrl+0 restores 13 pixels, exactly the default cells, and announces them.
    QTest::keyClick(terminal, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(terminal->font_pixels(), default_pixels);
    QCOMPARE(QSize(terminal->screen->columns(), terminal->screen->lines()), default_cells);
    QCOMPARE(announced(resized), default_cells);
    // The font is set without leaving a style sheet on the widget.
    QVERIFY(terminal->styleSheet().isEmpty());
    // At the default size already, Ctrl+0 changes nothing and announces nothing.
    const int announcements = resized.count();
    QTest::keyClick(terminal, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(resized.count(), announcements);
}

void TerminalCommandsTest::font_size_has_limits_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("limit");
    QTest::newRow("largest") << int(Qt::Key_Equal) << SshTerminal::MAX_FONT_PIXELS;
    QTest::newRow("smallest") << int(Qt::Key_Minus) << SshTerminal::MIN_FONT_PIXELS;
}

void TerminalCommandsTest::font_size_has_limits()
{
    QFETCH(int, key);
    QFETCH(int, limit);
    Window window;
    QVERIFY(window.ready());
    // 60 steps exceed the range in either direction, so the size ends clamped at the limit.
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(window.terminal, Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(window.terminal->font_pixels(), limit);
    // The spy is made at the limit, so one more step shows that nothing is announced.
    QSignalSpy resized(window.terminal, &SshTerminal::terminal_resized);
    QTest::keyClick(window.terminal, Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(window.terminal->font_pixels(), limit);
    QCOMPARE(resized.count(), 0);
}

void TerminalCommandsTest::font_size_is_per_terminal()
{
    QWidget widget;
    auto* layout = new QVBoxLayout(&widget);
    auto* first = new SshTerminal;
    auto* second = new SshTerminal;
    layout->addWidget(first);
    layout->addWidget(second);
    widget.resize(900, 800);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    const QSize second_cells(second->screen->columns(), second->screen->lines());
    // Two steps on the first terminal only, 13 to 15 pixels.
    QTest::keyClick(first, Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(first, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(first->font_pixels(), 15);
    QCOMPARE(second->font_pixels(), 13);
    QCOMPARE(QSize(second->screen->columns(), second->screen->lines()), second_cells);
    // A new terminal starts at the default size: nothing is kept.
    SshTerminal fresh;
    // Polished so its font is settled before the check.
    fresh.ensurePolished();
    QCOMPARE(fresh.font_pixels(), 13);
}

void TerminalCommandsTest::view_scrolled_after_a_font_change_stays()
{
    Window window;
    QVERIFY(window.ready());
    SshTerminal* terminal = window.terminal;
    for (int i = 0; i < 300; ++i)
        terminal->feed(QString("line %1\r\n").arg(i));
    terminal->render_screen();
    // One zoom step, then 20 ms for the layout, so the scroll range reflects the new size.
    QTest::keyClick(terminal, Qt::Key_Equal, Qt::ControlModifier);
    QTest::qWait(20);
    // As the find bar does when it shows a match far up.
    QScrollBar* bar = terminal->verticalScrollBar();
    // Row 10 is far above the bottom, well past the three lines that still count as the bottom.
    bar->setValue(10);
    const int distance = bar->maximum() - bar->value();
    terminal->feed("new output\r\n");
    terminal->render_screen();
    QTest::qWait(20);
    // The view keeps its distance from the bottom instead of jumping to follow the new line.
    QCOMPARE(bar->maximum() - bar->value(), distance);
}

KESTRUNE_TEST_MAIN(TerminalCommandsTest)
#include "test_terminal_commands.moc"
