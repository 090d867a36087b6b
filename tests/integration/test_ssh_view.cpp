/*
 * Tests SshView, the tab that runs one SshWorker against a test sshd and shows its states and
 * output in a terminal. Each test opens a view with open(), which records every state_changed text
 * through a QSignalSpy and shortens the reconnect delay. Tests then type into the terminal through
 * send_data and poll with wait_for until the screen text, the state list or the worker pointer
 * shows the expected result. The worker is watched through a QPointer that becomes null once the
 * worker is deleted, which is how wait_for_end sees that an attempt has ended. cleanup
 * disconnects, drops the spy and view, and waits for that pointer to clear, so no worker carries
 * over into the next test.
 */
#include "secrets/credential_store.h"
#include "terminal/ssh_terminal.h"
#include "ssh/ssh_view.h"
#include "ssh/ssh_worker.h"
#include "terminal/terminal_screen.h"
#include "support/held_relay.h"
#include "support/memory_secret_services.h"
#include "support/ssh_session_setup.h"
#include "support/test_environment.h"

#include <QClipboard>
#include <QPushButton>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

const int LONG_WAIT_MS = 60000;

// Polls every 20 ms; the final call decides, so a condition met right at the deadline still
// passes.
bool wait_for(const std::function<bool()>& condition, int milliseconds = LONG_WAIT_MS)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(20);
    return condition();
}

// Collects the signal's second argument, the state text; the first is the profile id, as
// failed_login_is_final checks.
QStringList states(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(1).toString();
    return out;
}

// The terminal's history and screen as text, drawn now.
QString screen_text(SshView& view)
{
    // Renders first, so plain_text includes output that arrived since the last paint.
    view.terminal->render_screen();
    return view.terminal->plain_text();
}

}  // namespace

class SshViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failed_login_is_final();
    void how_the_shell_ends_data();
    void how_the_shell_ends();
    void wrong_password_is_asked_again_data();
    void wrong_password_is_asked_again();
    void ended_session_starts_again_on_request();
    void error_during_a_reconnect_stops_reconnects();
    void manual_disconnect();
    void manual_disconnect_cancels_a_pending_reconnect();
    void disconnect_while_connecting();
    void worker_outlives_its_view();
    void input_before_connected_is_dropped();
    void the_shell_gets_the_rows_that_fit();
    void notices_start_at_column_0();
    void interrupted_paste_leaves_a_notice();
    void pastes_and_clicks_reach_the_program_as_asked();

private:
    // Opens a view and starts recording its states.
    void open(const ConnectionPtr& c, const QString& secret);
    bool wait_for_state(const QString& text, int count = 1);
    // Waits until the current attempt has ended and the view has handled its end.
    bool wait_for_end();
    // Emits send_data as if the user had typed text, so it takes the same path to the worker as
    // keystrokes.
    void type(const QString& text) { emit view_->terminal->send_data(text); }

    // setup_ runs the sshd for the whole test case; secrets_ is rebuilt per test; spy_ is
    // recreated by each open().
    SshSessionSetup setup_;
    std::unique_ptr<SecretServiceDoubles> secrets_;
    std::unique_ptr<SshView> view_;
    std::unique_ptr<QSignalSpy> spy_;
};

// The whole test case fails, with the setup's error, when the sshd can't be started.
void SshViewTest::initTestCase() { QVERIFY2(setup_.start(), qPrintable(setup_.error())); }

void SshViewTest::init()
{
    // Fresh in-memory secret services for each test, so passwords saved in one test are not seen
    // by the next.
    secrets_ = std::make_unique<SecretServiceDoubles>();
    setup_.trust({setup_.sshd.port()});
}

void SshViewTest::cleanup()
{
    if (view_) {
        view_->disconnect_session();
        // The QPointer is taken before the view goes, since the view's own pointer goes with it.
        QPointer<SshWorker> worker = view_->worker;
        // The spy goes before the view it listens to.
        spy_.reset();
        view_.reset();
        // Waits for the worker to be deleted, so a session still running can't reach into the next
        // test.
        wait_for([&] { return worker.isNull(); });
    }
    secrets_.reset();
}

void SshViewTest::open(const ConnectionPtr& c, const QString& secret)
{
    view_ = std::make_unique<SshView>(c, secret);
    // The spy is attached right after the view is built.
    spy_ = std::make_unique<QSignalSpy>(view_.get(), &SessionView::state_changed);
    QCOMPARE(view_->reconnect_timer->interval(), 2500);
    // The delay is the product's; the tests only need it short.
    view_->reconnect_timer->setInterval(10);
}

bool SshViewTest::wait_for_state(const QString& text, int count)
{
    // count 2, for example, waits for the second "Connected", the one after a reconnect.
    return wait_for([&] { return states(*spy_).count(text) >= count; });
}

bool SshViewTest::wait_for_end()
{
    return wait_for([&] { return view_->worker.isNull(); });
}

void SshViewTest::failed_login_is_final()
{
    ConnectionPtr c = setup_.profile("stranger");
    // With an empty passphrase saved for its key, the login reaches the server, which refuses the
    // key.
    save_password(*c, "", KIND_KEY_PASSPHRASE);
    open(c, "");
    QSignalSpy refused(view_.get(), &SshView::password_refused);
    QVERIFY(!view_->is_connected());
    QVERIFY(wait_for_end());
    const QString error = "SSH error: Authentication failed: the server refused the key";
    // Only two states, the error and then the close, with no reconnect attempt between them.
    QCOMPARE(states(*spy_), QStringList({error, "SSH session closed"}));
    QCOMPARE(spy_->at(0).at(0).toString(), c->id);
    QVERIFY(screen_text(*view_).contains("\n[" + error + "]\n"));
    // A refused login is treated like a manual end: manual is set and no reconnect is timed.
    QVERIFY(view_->manual);
    QVERIFY(!view_->reconnect_timer->isActive());
    QVERIFY(!view_->is_connected());
    // A refused key is not asked for again; the tab has ended and offers to start again.
    QCOMPARE(refused.size(), 0);
    QVERIFY(view_->can_reconnect());
    QVERIFY(!view_->reconnect_bar->isHidden());
}

void SshViewTest::how_the_shell_ends_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("auto_reconnect");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("reconnects");
    const QString passphrase = SshSessionSetup::key_passphrase();
    // Each row has all it takes to reconnect but for what it names. The shell reports its own
    // end (an exit status, or the signal that killed it); a killed sshd reports nothing.
    QTest::newRow("exit ends the session") << "locked_ed25519" << passphrase << true << true << "exit" << false;
    QTest::newRow("logout ends the session") << "locked_ed25519" << passphrase << true << true << "logout" << false;
    QTest::newRow("a shell killed by a signal ends the session")
        << "locked_ed25519" << passphrase << true << true << "kill -9 $$" << false;
    // The typed secret is gone once connected, so the locked key reconnects only with the saved one.
    QTest::newRow("dropped connection, saved secret")
        << "locked_ed25519" << passphrase << true << true << "kill -9 $PPID" << true;
    QTest::newRow("dropped connection, saved empty secret")
        << "id_ed25519" << "" << true << true << "kill -9 $PPID" << true;
    QTest::newRow("dropped connection, typed but not saved")
        << "locked_ed25519" << passphrase << false << true << "kill -9 $PPID" << false;
    QTest::newRow("dropped connection, reconnecting switched off")
        << "locked_ed25519" << passphrase << true << false << "kill -9 $PPID" << false;
}

void SshViewTest::how_the_shell_ends()
{
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(bool, saved);
    QFETCH(bool, auto_reconnect);
    QFETCH(QString, ending);
    QFETCH(bool, reconnects);
    ConnectionPtr c = setup_.profile(key);
    // Each row switches automatic reconnecting on or off.
    c->auto_reconnect = auto_reconnect;
    if (saved)
        save_password(*c, typed, KIND_KEY_PASSPHRASE);
    open(c, typed);
    QVERIFY(wait_for_state("Connected"));
    QVERIFY(view_->is_connected());
    QCOMPARE(view_->secret, QString());
    // Once connected, retries is back at 0, and the tab neither offers a reconnect nor shows its
    // bar.
    QCOMPARE(view_->retries, 0);
    QVERIFY(!view_->can_reconnect());
    QVERIFY(view_->reconnect_bar->isHidden());
    // Sized while connected: the shell of a reconnect is told the size as well.
    view_->resize(900, 560);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    // $((6*7)) keeps "first-42" out of the typed command line, so only the shell's output can
    // contain it.
    type("echo first-$((6*7))\n");
    QVERIFY(wait_for([&] { return screen_text(*view_).contains("first-42\n"); }));
    type(ending + "\n");
    // Only the $PPID rows drop the connection; the other rows end the shell.
    const bool dropped = ending.contains("PPID");
    if (!reconnects) {
        QVERIFY(wait_for_end());
        const QStringList seen = states(*spy_);
        // For example, "exit" gives Connected and SSH session closed (2), while a dropped
        // connection adds an SSH error between them (3).
        QCOMPARE(seen.size(), dropped ? 3 : 2);
        QCOMPARE(seen.first(), QString("Connected"));
        QCOMPARE(seen.last(), QString("SSH session closed"));
        if (dropped)
            QVERIFY2(seen[1].startsWith("SSH error: "), qPrintable(seen[1]));
        QVERIFY(!view_->reconnect_timer->isActive());
        QVERIFY(!screen_text(*view_).contains("Reconnecting"));
        // "[Session ended]" appears exactly when the shell ended by itself rather than through a
        // dropped connection.
        QCOMPARE(screen_text(*view_).contains("\n[Session ended]\n"), !dropped);
        QVERIFY(!view_->is_connected());
        QVERIFY(view_->can_reconnect());
        QVERIFY(!view_->reconnect_bar->isHidden());
        QVERIFY(screen_text(*view_).contains("first-42"));
        return;
    }
    QVERIFY(wait_for_state("Connected", 2));
    const QStringList seen = states(*spy_);
    // Five states: Connected, the SSH error, SSH session closed, Connecting SSH… and Connected
    // again.
    QCOMPARE(seen.size(), 5);
    QVERIFY2(seen[1].startsWith("SSH error: "), qPrintable(seen[1]));
    QCOMPARE(seen.mid(2), QStringList({"SSH session closed", "Connecting SSH…", "Connected"}));
    QVERIFY(view_->is_connected());
    QCOMPARE(view_->retries, 0);
    QCOMPARE(view_->secret, QString());
    QVERIFY(view_->reconnect_bar->isHidden());
    // The new shell writes on the same screen, below the old session and the notice.
    type("stty size; echo second-$((6*7))\n");
    // stty size prints rows then columns; the values are read from the view's screen after the
    // reconnect, so a match shows the new shell was given the current size.
    const QString size = QString("%1 %2\nsecond-42").arg(view_->terminal->screen->lines()).arg(view_->terminal->screen->columns());
    QVERIFY2(wait_for([&] { return screen_text(*view_).contains(size); }),
             qPrintable(size + " not in:\n" + screen_text(*view_).right(300)));
    const QString text = screen_text(*view_);
    const int first = text.indexOf("first-42");
    // The notice numbers the first of three attempts; the order check puts the old output, the
    // notice and the new output from top to bottom.
    const int notice = text.indexOf("\n[Reconnecting 1/3…]\n");
    QVERIFY2(first >= 0 && notice > first && text.indexOf("second-42") > notice, qPrintable(text));
    QVERIFY(!text.contains("[Session ended]"));
}

void SshViewTest::wrong_password_is_asked_again_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("logs_in");
    const QString right = SshdFixture::password();
    // The first try is the wrong password the view was opened with; an empty answer gives up.
    QTest::newRow("right on the second try") << QStringList({right}) << true;
    QTest::newRow("right on the third try") << QStringList({"wrong again", right}) << true;
    QTest::newRow("three refusals end it") << QStringList({"wrong again", "and again"}) << false;
    QTest::newRow("the user gives up") << QStringList({""}) << false;
}

void SshViewTest::wrong_password_is_asked_again()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, logs_in);
    if (!setup_.sshd.has_password_user())
        QSKIP("password logins need a test account, which only root can make");
    ConnectionPtr c = setup_.profile("");
    // Opened with a wrong password, so the first attempt is always refused.
    open(c, "wrong");
    QSignalSpy refused(view_.get(), &SessionView::credentials_refused);
    int asked = 0;
    connect(view_.get(), &SshView::password_refused, view_.get(), [&] {
        // QList::value past the end gives an empty string, which, like an empty answer, is passed
        // as nullopt.
        const QString answer = answers.value(asked++);
        // While a password is being asked for, the tab offers no reconnect.
        QVERIFY(!view_->can_reconnect());
        view_->retry_password(answer.isEmpty() ? std::nullopt : std::optional<QString>(answer));
    });
    const QString error = "SSH error: Authentication failed: the server refused the password";
    if (logs_in) {
        QVERIFY(wait_for_state("Connected"));
        // Each refusal was answered: one password_refused and one credentials_refused per answer.
        QCOMPARE(asked, answers.size());
        QCOMPARE(refused.size(), answers.size());
        QCOMPARE(view_->password_attempts, 0);
        QVERIFY(view_->is_connected());
        QVERIFY(!view_->can_reconnect());
        return;
    }
    const bool gave_up = answers.contains("");
    // Giving up ends after one refusal; otherwise there is one close per refused attempt,
    // MAX_PASSWORD_ATTEMPTS in all.
    QVERIFY(wait_for_state("SSH session closed", gave_up ? 1 : SshView::MAX_PASSWORD_ATTEMPTS));
    QVERIFY(wait_for_end());
    QCOMPARE(asked, answers.size());
    QCOMPARE(refused.size(), gave_up ? 1 : SshView::MAX_PASSWORD_ATTEMPTS);
    QStringList expected;
    // Every attempt after the first opens with "Connecting SSH…": two attempts give error, closed,
    // Connecting SSH…, error, closed.
    for (int attempt = 0; attempt < refused.size(); ++attempt) {
        if (attempt > 0)
            expected << "Connecting SSH…";
        expected << error << "SSH session closed";
    }
    QCOMPARE(states(*spy_), expected);
    QVERIFY(view_->can_reconnect());
    QVERIFY(!view_->reconnect_bar->isHidden());
    QVERIFY(screen_text(*view_).contains("[" + error + "]"));
}

void SshViewTest::ended_session_starts_again_on_request()
{
    ConnectionPtr c = setup_.profile("id_ed25519");
    open(c, "");
    QSignalSpy asked(view_.get(), &SessionView::reconnect_requested);
    QVERIFY(wait_for_state("Connected"));
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    // While the shell runs, Enter is the shell's.
    type("echo first-$((6*7))");
    // While the shell runs, Return reaches the shell and emits no reconnect_requested.
    QTest::keyClick(view_->terminal, Qt::Key_Return);
    QVERIFY(wait_for([&] { return screen_text(*view_).contains("first-42\n"); }));
    QCOMPARE(asked.size(), 0);
    type("exit\n");
    QVERIFY(wait_for_end());
    QVERIFY(view_->can_reconnect());
    // Enter in the ended terminal, and the bar's button, ask the connect flow to start again.
    QTest::keyClick(view_->terminal, Qt::Key_Return);
    // Each of Return, keypad Enter and the bar's button emits reconnect_requested once; the states
    // don't change, since only a request was made.
    QCOMPARE(asked.size(), 1);
    QTest::keyClick(view_->terminal, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(asked.size(), 2);
    view_->reconnect_button->click();
    QCOMPARE(asked.size(), 3);
    QCOMPARE(states(*spy_), QStringList({"Connected", "SSH session closed"}));

    // reconnect("") starts a new attempt directly and hides the bar at once.
    view_->reconnect("");
    QVERIFY(view_->reconnect_bar->isHidden());
    QVERIFY(wait_for_state("Connected", 2));
    type("echo second-$((6*7))\n");
    QVERIFY(wait_for([&] { return screen_text(*view_).contains("second-42\n"); }));
    // The terminal kept what the ended session showed.
    const QString text = screen_text(*view_);
    QVERIFY2(text.indexOf("first-42") < text.indexOf("[Session ended]")
                 && text.indexOf("[Session ended]") < text.indexOf("second-42"),
             qPrintable(text));

    // The same after a manual disconnect.
    view_->disconnect_session();
    QVERIFY(view_->can_reconnect());
    QVERIFY(!view_->reconnect_bar->isHidden());
    view_->reconnect("");
    QVERIFY(wait_for_state("Connected", 3));
    // Neither reconnect() call emitted reconnect_requested, so the count stays at 3.
    QCOMPARE(asked.size(), 3);
}

void SshViewTest::error_during_a_reconnect_stops_reconnects()
{
    ConnectionPtr c = setup_.profile("locked_ed25519");
    // The saved passphrase is wrong and the typed one is right: the first login uses the typed
    // one; after the drop only the saved one is left, so the reconnect can't load the key.
    save_password(*c, "not the passphrase", KIND_KEY_PASSPHRASE);
    open(c, SshSessionSetup::key_passphrase());
    QVERIFY(wait_for_state("Connected"));
    type("kill -9 $PPID\n");
    QVERIFY(wait_for_state("SSH session closed", 2));
    QVERIFY(wait_for_end());
    const QString error = QString("SSH error: Cannot load the key file %1: it is not a private key the SSH client "
                                  "can read, or its passphrase is wrong or missing")
                              .arg(c->ssh_key_path);
    const QStringList seen = states(*spy_);
    // Six states: Connected, SSH error, closed, Connecting SSH…, the key error, closed.
    QCOMPARE(seen.size(), 6);
    QVERIFY2(seen[1].startsWith("SSH error: "), qPrintable(seen[1]));
    QCOMPARE(seen.mid(2), QStringList({"SSH session closed", "Connecting SSH…", error, "SSH session closed"}));
    QVERIFY(view_->manual);
    // retries counts the one reconnect attempt; its error stopped any further attempt, set manual
    // and left the timer idle.
    QCOMPARE(view_->retries, 1);
    QVERIFY(!view_->reconnect_timer->isActive());
    // Waits well past the 10 ms delay; no new state may appear.
    QTest::qWait(100);
    QCOMPARE(spy_->size(), 6);
    QVERIFY(screen_text(*view_).contains("\n[Reconnecting 1/3…]\n"));
    // Line feeds are removed because the long notice may wrap across rows.
    QVERIFY(screen_text(*view_).remove('\n').contains("[SSH error: Cannot load the key file"));
}

void SshViewTest::manual_disconnect()
{
    ConnectionPtr c = setup_.profile("locked_ed25519");
    save_password(*c, SshSessionSetup::key_passphrase(), KIND_KEY_PASSPHRASE);
    open(c, SshSessionSetup::key_passphrase());
    QVERIFY(wait_for_state("Connected"));
    view_->disconnect_session();
    // disconnect_session reports "Disconnected" at once, before the worker has ended; "SSH session
    // closed" follows when it does.
    QCOMPARE(states(*spy_), QStringList({"Connected", "Disconnected"}));
    QVERIFY(!view_->is_connected());
    QVERIFY(view_->manual);
    QVERIFY(screen_text(*view_).contains("\n[Disconnected]\n"));
    QVERIFY(wait_for_end());
    QCOMPARE(states(*spy_), QStringList({"Connected", "Disconnected", "SSH session closed"}));
    QVERIFY(!view_->reconnect_timer->isActive());
    QVERIFY(!screen_text(*view_).contains("Reconnecting"));
}

void SshViewTest::manual_disconnect_cancels_a_pending_reconnect()
{
    ConnectionPtr c = setup_.profile("id_ed25519");
    save_password(*c, "", KIND_KEY_PASSPHRASE);
    open(c, "");
    // At 300 ms the timer stays active long enough to be seen; the later 600 ms wait is twice
    // that, so an attempt that was not cancelled would have fired.
    view_->reconnect_timer->setInterval(300);
    QVERIFY(wait_for_state("Connected"));
    type("kill -9 $PPID\n");
    QVERIFY(wait_for([&] { return view_->reconnect_timer->isActive(); }));
    view_->disconnect_session();
    QVERIFY(!view_->reconnect_timer->isActive());
    QTest::qWait(600);
    const QStringList seen = states(*spy_);
    // Four states, ending in Disconnected, with no "Connecting SSH…" after it.
    QCOMPARE(seen.size(), 4);
    QVERIFY2(seen[1].startsWith("SSH error: "), qPrintable(seen[1]));
    QCOMPARE(seen.mid(2), QStringList({"SSH session closed", "Disconnected"}));
    QVERIFY(view_->manual);
    QVERIFY(view_->worker.isNull());
}

void SshViewTest::disconnect_while_connecting()
{
    // The relay holds the client's connection until release(); wait_for_client makes sure the
    // worker is in the middle of connecting.
    HeldRelay relay(setup_.sshd.port());
    setup_.trust({relay.port()});
    ConnectionPtr c = setup_.profile_at(relay.port(), "id_ed25519");
    save_password(*c, "", KIND_KEY_PASSPHRASE);
    open(c, "");
    QVERIFY(relay.wait_for_client(LONG_WAIT_MS));
    // The wait for the worker runs out: a connect cannot be cut short.
    view_->disconnect_session();
    // Only "Disconnected" so far, while the worker keeps running.
    QCOMPARE(states(*spy_), QStringList({"Disconnected"}));
    QVERIFY(view_->worker && view_->worker->isRunning());
    QVERIFY(screen_text(*view_).contains("\n[Disconnected]\n"));
    relay.release();
    QVERIFY(wait_for_end());
    // After the release, the worker finishes its connect, reports Connected and then ends; being
    // manual, the tab times no reconnect.
    QCOMPARE(states(*spy_), QStringList({"Disconnected", "Connected", "SSH session closed"}));
    QVERIFY(!view_->is_connected());
    QVERIFY(!view_->reconnect_timer->isActive());
}

void SshViewTest::worker_outlives_its_view()
{
    HeldRelay relay(setup_.sshd.port());
    setup_.trust({relay.port()});
    open(setup_.profile_at(relay.port(), "id_ed25519"), "");
    QVERIFY(relay.wait_for_client(LONG_WAIT_MS));
    view_->disconnect_session();
    QPointer<SshWorker> worker = view_->worker;
    spy_.reset();
    view_.reset();
    // The worker survives the destruction of its view while its thread runs.
    QVERIFY(worker && worker->isRunning());
    relay.release();
    // Disposed of once its thread has finished.
    QVERIFY(wait_for([&] { return worker.isNull(); }));
}

void SshViewTest::input_before_connected_is_dropped()
{
    HeldRelay relay(setup_.sshd.port());
    setup_.trust({relay.port()});
    open(setup_.profile_at(relay.port(), "id_ed25519"), "");
    QVERIFY(relay.wait_for_client(LONG_WAIT_MS));
    // What the terminal sends while the worker still connects.
    emit view_->terminal->terminal_resized(80, 24);
    type("echo early-$((6*7))\n");
    relay.release();
    QVERIFY(wait_for_state("Connected"));
    // Keystrokes typed while connecting are dropped, but the terminal's size is not: the shell
    // starts at the size the terminal has, and follows later changes.
    type("stty size; echo late-$((6*7))\n");
    QVERIFY(wait_for([&] { return screen_text(*view_).contains("late-42"); }));
    // "24 80" is rows 24 and columns 80 from the size sent before connecting; "early-42" missing
    // shows the typed line was dropped.
    QVERIFY2(screen_text(*view_).contains("24 80\nlate-42"), qPrintable(screen_text(*view_)));
    QVERIFY(!screen_text(*view_).contains("early-42"));
    // A resize while connected reaches the shell: 100 columns and 30 rows print as "30 100".
    emit view_->terminal->terminal_resized(100, 30);
    type("stty size; echo again-$((6*7))\n");
    QVERIFY(wait_for([&] { return screen_text(*view_).contains("again-42"); }));
    QVERIFY2(screen_text(*view_).contains("30 100\nagain-42"), qPrintable(screen_text(*view_)));
}

void SshViewTest::the_shell_gets_the_rows_that_fit()
{
    open(setup_.profile("id_ed25519"), "");
    // Sized and shown before the connect completes.
    view_->resize(1100, 700);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    QVERIFY(wait_for_state("Connected"));
    SshTerminal* terminal = view_->terminal;
    // The view had its size before it connected: the new shell has it too.
    const QString first = QString("%1 %2\nsize-39").arg(terminal->screen->lines()).arg(terminal->screen->columns());
    type("stty size; echo size-$((30+9))\n");
    QVERIFY2(wait_for([&] { return screen_text(*view_).contains(first); }),
             qPrintable(first + " not in:\n" + screen_text(*view_).right(300)));
    // Grows, returns and shrinks the view; step i prints size-(40+i), so the steps print size-40,
    // size-41 and size-42.
    const QList<QSize> sizes{{1450, 880}, {1100, 700}, {900, 560}};
    for (int i = 0; i < sizes.size(); ++i) {
        view_->resize(sizes[i]);
        const QString expected = QString("%1 %2\nsize-%3")
                                     .arg(terminal->screen->lines())
                                     .arg(terminal->screen->columns())
                                     .arg(40 + i);
        type(QString("stty size; echo size-$((40+%1))\n").arg(i));
        QVERIFY2(wait_for([&] { return screen_text(*view_).contains(expected); }),
                 qPrintable(expected + " not in:\n" + screen_text(*view_).right(300)));
        // What a full-screen program draws from the top after clearing is in view.
        type(QString("clear; echo top-$((50+%1))\n").arg(i));
        const QString top = QString("top-%1").arg(50 + i);
        QVERIFY(wait_for([&] { return screen_text(*view_).contains(top + "\n"); }));
        // The screen's top row sits below the history rows: row_count minus the screen's lines;
        // after clear, the top-(50+i) line is on it.
        const int first_row = terminal->row_count() - terminal->screen->lines();
        QCOMPARE(terminal->row_text(first_row), top);
        const QRect first = terminal->row_rect(first_row);
        const QRect last = terminal->row_rect(terminal->row_count() - 1);
        // The screen's first row starts at or below the viewport's top and its last row ends above
        // the viewport's height, so the whole screen is in view.
        QVERIFY2(first.top() >= 0 && last.bottom() < terminal->viewport()->height(),
                 qPrintable(QString("rows %1 to %2 of a view %3 high").arg(first.top()).arg(last.bottom())
                                .arg(terminal->viewport()->height())));
    }
}

void SshViewTest::notices_start_at_column_0()
{
    // The shell ends with the cursor after "abc".
    ConnectionPtr c = setup_.profile("locked_ed25519");
    save_password(*c, SshSessionSetup::key_passphrase(), KIND_KEY_PASSPHRASE);
    open(c, SshSessionSetup::key_passphrase());
    QVERIFY(wait_for_state("Connected"));
    // exec replaces the shell with printf, which prints "abc" with no newline and exits, ending
    // the session with the cursor after "c"; the empty %s splits the letters, so the typed command
    // line does not itself contain "abc".
    type("exec printf 'a%sbc' ''\n");
    QVERIFY(wait_for_end());
    // Disconnecting after the end adds its own notice.
    view_->disconnect_session();
    // Fed straight to the terminal, as output that comes after the notices.
    view_->terminal->feed("after\r\n");
    // Each notice begins and ends with a line feed: two in a row leave an empty line between them.
    const QStringList lines = screen_text(*view_).split('\n', Qt::SkipEmptyParts);
    const int abc = lines.indexOf("abc");
    QVERIFY2(abc >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(abc + 1), QString("[Session ended]"));
    QCOMPARE(lines.value(abc + 2), QString("[Disconnected]"));
    QCOMPARE(lines.value(abc + 3), QString("after"));
    QVERIFY(screen_text(*view_).contains("abc\n[Session ended]\n\n[Disconnected]\nafter"));
}

void SshViewTest::interrupted_paste_leaves_a_notice()
{
    open(setup_.profile("id_ed25519"), "");
    QVERIFY(wait_for_state("Connected"));
    // The shell reads a little of the paste and ends.
    type("stty raw -echo; echo rea$((1+1))dy; head -c 1000 > /dev/null; exec true\n");
    QVERIFY(wait_for([&] { return screen_text(*view_).contains("rea2dy"); }));
    // 3,000,000 bytes, far more than head reads.
    QGuiApplication::clipboard()->setText(QString(3000000, QChar('p')));
    view_->terminal->paste_clipboard();
    QVERIFY(wait_for_end());
    const QStringList lines = screen_text(*view_).split('\n', Qt::SkipEmptyParts);
    const QRegularExpression notice("^\\[Paste interrupted: (\\d+) of 3000000 bytes sent\\]$");
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const QString& line) { return notice.match(line).hasMatch(); });
    QVERIFY2(found != lines.end(), qPrintable(lines.join('\n')));
    const qint64 sent = notice.match(*found).captured(1).toLongLong();
    // At least the 1000 bytes head read were sent, but not the whole paste.
    QVERIFY2(sent >= 1000 && sent < 3000000, qPrintable(*found));
    QCOMPARE(states(*spy_), QStringList({"Connected", "SSH session closed"}));
}

void SshViewTest::pastes_and_clicks_reach_the_program_as_asked()
{
    open(setup_.profile("id_ed25519"), "");
    view_->resize(900, 600);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    QVERIFY(wait_for_state("Connected"));
    SshTerminal* terminal = view_->terminal;
    struct Case {
        // The modes the program asks for, what the user does and the bytes the program reads.
        QString modes;
        std::function<void()> act;
        QByteArray bytes;
    };
    // Clicks one pixel inside the left edge, at the vertical center of the screen's top row: the
    // cell at column 1, row 1.
    const auto click = [&] {
        // On the screen's first cell: the left button down and up.
        const QRect row = terminal->row_rect(terminal->row_count() - terminal->screen->lines());
        const QPoint at(row.left() + 1, row.center().y());
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // The press carries LeftButton as its held buttons; the release carries none.
            QMouseEvent event(type, at, terminal->viewport()->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(terminal->viewport(), &event);
        }
    };
    // 2004 is bracketed paste: the text is wrapped in ESC[200~ and ESC[201~, with its newline sent
    // as CR. 1000;1006 gives SGR reports: M for press and m for release of button 0 at column 1,
    // row 1. 1000 alone gives ESC[M followed by button, column and row, each plus 32: space for a
    // left press, # for the release, ! for 1.
    const std::vector<Case> cases{
        {"?2004", [&] { terminal->paste("a\nb"); }, "\x1b[200~a\rb\x1b[201~"},
        {"?1000;1006", click, "\x1b[<0;1;1M\x1b[<0;1;1m"},
        {"?1000", click, "\x1b[M !!\x1b[M#!!"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The program turns the modes on, reads exactly the bytes expected and shows them in hex.
        const QString ready = QString("ready-%1").arg(i);
        // printf ESC[modes h turns the modes on; ready-$((i)) prints ready-i only as output; head
        // -c takes exactly the expected count, so it returns once all bytes have arrived; od shows
        // them in hex on one line of up to 64; then the modes go off and stty sane restores the
        // terminal.
        type(QString("clear; stty raw -echo; printf '\\033[%1h'; echo ready-$((%2)); head -c %3 | od -An -v -tx1 -w64; "
                     "printf '\\033[%1l'; stty sane\n")
                 .arg(c.modes)
                 .arg(i)
                 .arg(c.bytes.size()));
        QVERIFY(wait_for([&] { return screen_text(*view_).contains(ready); }));
        c.act();
        // A space plus toHex(' ') matches od's layout, where each byte follows a space, e.g. " 1b
        // 5b 4d".
        const QString hex = " " + QString::fromLatin1(c.bytes.toHex(' '));
        QVERIFY2(wait_for([&] { return screen_text(*view_).contains(hex); }),
                 qPrintable(c.modes + ": " + hex + " not in:\n" + screen_text(*view_).right(400)));
    }
}

// The .moc include below supplies the meta-object code for the Q_OBJECT class defined in this
// .cpp.
KESTRUNE_TEST_MAIN(SshViewTest)
#include "test_ssh_view.moc"
