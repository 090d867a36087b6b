// On X11 the terminal takes part in the primary selection as xterm does: what is selected
// becomes the primary selection, and the middle button pastes the primary selection. The test
// runs on an X server of its own and reads and sets the selection with xclip, as another program
// would.
#include "terminal/ssh_terminal.h"
#include "terminal/terminal_preferences.h"
#include "support/test_environment.h"
#include "support/x_display.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>

#include <cstdio>
#include <functional>

namespace {

XDisplay* display = nullptr;

// What xclip reads from or writes into the primary selection.
QString xclip(const QStringList& arguments, const QString& input = QString())
{
    QProcess tool;
    tool.setProcessEnvironment(display->environment());
    tool.start("xclip", QStringList{"-selection", "primary"} + arguments);
    if (!input.isNull()) {
        tool.write(input.toUtf8());
        tool.closeWriteChannel();
    }
    // This process may own the selection and must answer xclip meanwhile: the wait runs its events.
    // xclip -i leaves a copy of itself to serve the text; the one started ends at once.
    const QDeadlineTimer deadline(10000);
    while (tool.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(10);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QPoint cell_centre(const SshTerminal& terminal, int column, int row)
{
    const QSizeF cell = terminal.cell_size();
    const QRect rect = terminal.row_rect(terminal.row_count() - terminal.screen->lines() + row - 1);
    return QPoint(rect.left() + int((column - 0.5) * cell.width()), rect.center().y());
}

void click(SshTerminal& terminal, QEvent::Type type, Qt::MouseButton button, const QPoint& at)
{
    QMouseEvent press(type, at, terminal.viewport()->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(terminal.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, terminal.viewport()->mapToGlobal(at), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(terminal.viewport(), &release);
}

bool wait_for(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(20);
    return condition();
}

}  // namespace

class TerminalPrimarySelectionTest : public QObject {
    Q_OBJECT
private slots:
    void selecting_sets_the_primary_selection_data();
    void selecting_sets_the_primary_selection();
    void middle_button_pastes_the_primary_selection();
};

void TerminalPrimarySelectionTest::selecting_sets_the_primary_selection_data()
{
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("selected");
    QTest::newRow("double click: the word") << 2 << "/var/log/syslog";
    QTest::newRow("triple click: the line") << 3 << "tail -f /var/log/syslog now\n";
}

void TerminalPrimarySelectionTest::selecting_sets_the_primary_selection()
{
    QFETCH(int, clicks);
    QFETCH(QString, selected);
    QVERIFY(QGuiApplication::clipboard()->supportsSelection());
    SshTerminal terminal;
    terminal.resize(700, 400);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    terminal.feed("first\r\ntail -f /var/log/syslog now\r\nlast");
    terminal.render_screen();
    QGuiApplication::clipboard()->setText("the clipboard");
    xclip({"-i"}, "before");
    QVERIFY(wait_for([] { return xclip({"-o"}) == "before"; }));
    const QPoint at = cell_centre(terminal, 12, 2);
    click(terminal, QEvent::MouseButtonPress, Qt::LeftButton, at);
    click(terminal, QEvent::MouseButtonDblClick, Qt::LeftButton, at);
    if (clicks == 3)
        click(terminal, QEvent::MouseButtonPress, Qt::LeftButton, at);
    QCOMPARE(terminal.selected_text(), selected);
    QVERIFY2(wait_for([&] { return xclip({"-o"}) == selected; }), qPrintable(xclip({"-o"})));
    // The clipboard is left alone: Ctrl+Shift+C copies into it.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("the clipboard"));
}

void TerminalPrimarySelectionTest::middle_button_pastes_the_primary_selection()
{
    TerminalPreferences::instance().set_confirm_multiline_paste(true);
    SshTerminal terminal;
    terminal.resize(700, 400);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QGuiApplication::clipboard()->setText("the clipboard");
    xclip({"-i"}, "uptime\n");
    QVERIFY(wait_for([] { return QGuiApplication::clipboard()->text(QClipboard::Selection) == "uptime\n"; }));
    QSignalSpy spy(&terminal, &SshTerminal::send_data);
    click(terminal, QEvent::MouseButtonPress, Qt::MiddleButton, cell_centre(terminal, 3, 3));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("uptime\r"));
}

int main(int argc, char** argv)
{
    test_environment();
    XDisplay x;
    const QString failed = x.start(false);
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failed));
        return 1;
    }
    display = &x;
    // The primary selection is X11's: this test runs on the X server it started.
    qputenv("DISPLAY", x.name().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    apply_product_style();
    TerminalPrimarySelectionTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_terminal_primary_selection.moc"
