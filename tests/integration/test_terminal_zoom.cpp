/*
 * Connects an SshView to a real sshd through SshSessionSetup, waits until it reports "Connected",
 * then presses Ctrl with =, +, -, 0 and - on the terminal in turn. After each key it checks the
 * font's pixel size and asks the shell for its own size with `stty size`, waiting until that
 * answer and a marker reach the screen, so the shell has seen the rows and columns the terminal
 * now has. Each step runs at two view sizes, and each row ends by disconnecting and waiting until
 * the worker is gone.
 */
#include "terminal/ssh_terminal.h"
#include "ssh/ssh_view.h"
#include "ssh/ssh_worker.h"
#include "support/memory_secret_services.h"
#include "support/ssh_session_setup.h"
#include "support/test_environment.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

// Upper bound for every wait in this file: one minute before wait_for gives up.
const int LONG_WAIT_MS = 60000;

// Polls every 20 ms while QTest::qWait keeps the event loop running, so signals and socket data
// are processed while waiting; the last check after the loop lets a condition that turned true
// right at the deadline still pass.
bool wait_for(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(LONG_WAIT_MS);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(20);
    return condition();
}

// Renders before reading, so the text is taken from the screen as just drawn rather than from an
// earlier state.
QString screen_text(SshTerminal* terminal)
{
    terminal->render_screen();
    return terminal->plain_text();
}

}  // namespace

// The font keys change the rows and columns the shell on a real server is given.
class TerminalZoomTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void the_shell_follows_the_font_size_data();
    void the_shell_follows_the_font_size();

private:
    // Started once for all rows in initTestCase; every row connects to the same server.
    SshSessionSetup setup_;
};

void TerminalZoomTest::initTestCase() { QVERIFY2(setup_.start(), qPrintable(setup_.error())); }

// Two window sizes, so the steps run from different starting rows and columns.
void TerminalZoomTest::the_shell_follows_the_font_size_data()
{
    QTest::addColumn<QSize>("view_size");
    QTest::newRow("small view") << QSize(800, 520);
    QTest::newRow("large view") << QSize(1450, 880);
}

void TerminalZoomTest::the_shell_follows_the_font_size()
{
    QFETCH(QSize, view_size);
    SecretServiceDoubles secrets;
    setup_.trust({setup_.sshd.port()});
    auto view = std::make_unique<SshView>(setup_.profile("id_ed25519"), "");
    // Every state_changed emission is kept; the wait below scans all of them for the text
    // "Connected" in the second argument, so a state reached before the wait began still counts.
    QSignalSpy states(view.get(), &SessionView::state_changed);
    view->resize(view_size);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QVERIFY(wait_for([&] {
        for (const QList<QVariant>& args : states)
            if (args.at(1).toString() == "Connected")
                return true;
        return false;
    }));
    SshTerminal* terminal = view->terminal;
    terminal->setFocus();
    // Expected sizes are relative to the default: with a default of 14, the steps give 15, 16, 15,
    // 14 and 13. Ctrl+= and Ctrl++ both enlarge, and Ctrl+0 returns to the default.
    const int default_pixels = terminal->font_pixels();
    struct Step {
        Qt::Key key;
        int pixels;
    };
    const QList<Step> steps{{Qt::Key_Equal, default_pixels + 1}, {Qt::Key_Plus, default_pixels + 2},
                            {Qt::Key_Minus, default_pixels + 1}, {Qt::Key_0, default_pixels},
                            {Qt::Key_Minus, default_pixels - 1}};
    // Holds (columns, lines) pairs seen, starting with the size before any key; duplicates
    // collapse, so its size counts distinct cell grids.
    QSet<QPair<int, int>> sizes{{terminal->screen->columns(), terminal->screen->lines()}};
    for (int i = 0; i < steps.size(); ++i) {
        QTest::keyClick(terminal, steps[i].key, Qt::ControlModifier);
        QCOMPARE(terminal->font_pixels(), steps[i].pixels);
        const QSize cells(terminal->screen->columns(), terminal->screen->lines());
        sizes.insert({cells.width(), cells.height()});
        // The marker is computed by the shell: the echoed command line shows "zoom-$((60+0))", and
        // only the command's output shows "zoom-60", so a match proves the command ran.
        emit terminal->send_data(QString("stty size; echo zoom-$((60+%1))\r").arg(i));
        // `stty size` prints rows, then columns: with 24 lines and 80 columns, step 0 expects "24
        // 80\nzoom-60".
        const QString expected = QString("%1 %2\nzoom-%3").arg(cells.height()).arg(cells.width()).arg(60 + i);
        QVERIFY2(wait_for([&] { return screen_text(terminal).contains(expected); }),
                 qPrintable(expected + " not in:\n" + screen_text(terminal).right(300)));
    }
    // Fonts drawn with whole-pixel advances (Windows) can keep a cell's size for one pixel more
    // or less, but not across the steps: the shell saw the terminal change size.
    QVERIFY2(sizes.size() >= 3, qPrintable(QString("%1 sizes").arg(sizes.size())));
    // Disconnects, keeps a guarded pointer to the worker, then destroys the view and waits until
    // the worker is deleted, so the next row does not start while this row's worker still exists.
    view->disconnect_session();
    QPointer<SshWorker> worker = view->worker;
    view.reset();
    QVERIFY(wait_for([&] { return worker.isNull(); }));
}

KESTRUNE_TEST_MAIN(TerminalZoomTest)
#include "test_terminal_zoom.moc"
