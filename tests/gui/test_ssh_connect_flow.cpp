/*
 * Runs the SSH connect flow end to end against the test server that setup_ starts once in
 * initTestCase, driving a MainWindow through host-key trust, a jump-host circle, tunnels, a
 * refused password, duplicated and quick-connect sessions, and a forgotten host key. Each test
 * puts a profile in the store and selects it with the local select helper, then connects; scripted
 * answers are queued first, and password prompts are filled by on_next_modal callbacks. Steps that
 * wait on the server use QTRY with LONG_WAIT_MS, and most tests end by disconnecting and waiting
 * on a QPointer until the worker object is deleted, so no worker outlives its test.
 */
#include "common/constants.h"
#include "editing/profile_commands.h"
#include "profiles/profile_file.h"
#include "profiles/profile_store.h"
#include "secrets/credential_store.h"
#include "server_list/server_list_panel.h"
#include "sessions/quick_connect.h"
#include "sessions/session_tabs.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_view.h"
#include "ssh/ssh_worker.h"
#include "support/memory_secret_services.h"
#include "support/ssh_session_setup.h"
#include "support/test_environment.h"
#include "terminal/ssh_terminal.h"
#include "ui/main_window.h"
#include "support/modal.h"
#include "widgets/dialogs.h"
#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QListView>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>

namespace {

// One minute, far longer than the QTRY macros' default timeout, for steps that wait on the server.
const int LONG_WAIT_MS = 60000;

// Makes `c` the selected row of the window's list.
void select(MainWindow& window, const ConnectionPtr& c)
{
    // Appending here means a profile need not be in the store beforehand; the list is refreshed so
    // its row exists before the search.
    window.store().append(c);
    window.server_list().refresh_list();
    QAbstractItemModel* rows = window.server_list().list()->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        // Rows are matched by the ConnectionPtr stored under Qt::UserRole, that is by object
        // identity, not by name.
        if (rows->index(row, 0).data(Qt::UserRole).value<ConnectionPtr>() == c) {
            window.server_list().list()->setCurrentIndex(rows->index(row, 0));
            return;
        }
    }
    QFAIL("the profile has no row in the list");
}

}  // namespace

class SshConnectFlowTest : public QObject {
    Q_OBJECT
private slots:
    // Starts the shared server setup once for the class; if it fails, the setup's error is
    // reported and no test runs.
    void initTestCase() { QVERIFY2(setup_.start(), qPrintable(setup_.error())); }
    void init()
    {
        test_environment().clear_data();
        dialogs::script::begin();
    }
    void cleanup() { dialogs::script::end(); }

    void connect_opens_one_tab_with_the_terminal_focused();
    void jump_hosts_in_a_circle_are_refused_at_connect();
    void tunnels_show_under_the_terminal();
    void refused_password_is_asked_again();
    void duplicates_and_quick_connect_live_together();
    void forgotten_host_key_is_asked_about_again();

private:
    SshSessionSetup setup_;
};

void SshConnectFlowTest::connect_opens_one_tab_with_the_terminal_focused()
{
    SecretServiceDoubles secrets;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    ConnectionPtr c = setup_.profile("id_ed25519");
    c->name = "shell box";
    // An empty passphrase is stored under the key-passphrase kind, so the only dialog expected is
    // the host-key question.
    save_password(*c, "", KIND_KEY_PASSPHRASE);
    select(window, c);

    // First use: the host key is shown and trusted, then the session opens in a new tab.
    dialogs::script::yes();
    window.session_tabs().connect_selected();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked()[0].title, QString("Trust SSH host?"));
    // Trusting the host writes the known-hosts file.
    QVERIFY(QFile::exists(known_hosts_path()));
    QCOMPARE(window.session_tabs().tabs()->count(), 2);
    auto* view = qobject_cast<SshView*>(window.session_tabs().tabs()->currentWidget());
    QVERIFY(view);
    QCOMPARE(view->conn, c);
    QCOMPARE(window.session_tabs().session_of(c->id), view);
    QCOMPARE(window.session_tabs().tabs()->tabText(1), QString("shell box"));
    // Connecting stamps last_used and writes it to the profile file right away, as read back here.
    QVERIFY(!c->last_used.isEmpty());
    QFile saved(constants().CONNECTIONS_FILE);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(parse_profiles(saved.readAll()).value(0)->last_used, c->last_used);
    QTRY_VERIFY(view->terminal->hasFocus());
    // The " ●" suffix appears once the server has accepted the login, which can take a while.
    QTRY_COMPARE_WITH_TIMEOUT(window.session_tabs().tabs()->tabText(1), QString("shell box ●"), LONG_WAIT_MS);
    QCOMPARE(window.statusBar()->currentMessage(), QString("Connected"));

    // Connecting again only brings the tab to the front, and its terminal takes the focus.
    window.session_tabs().tabs()->setCurrentIndex(0);
    window.server_list().search()->setFocus();
    QTRY_VERIFY(window.server_list().search()->hasFocus());
    // The stamp must stay unchanged, showing that bringing a tab forward does not count as a new
    // use.
    const QString stamp = c->last_used;
    window.session_tabs().connect_selected();
    QCOMPARE(window.session_tabs().tabs()->count(), 2);
    QCOMPARE(window.session_tabs().tabs()->currentWidget(), view);
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(c->last_used, stamp);
    QTRY_VERIFY(view->terminal->hasFocus());

    // Switching tabs by hand does the same.
    window.session_tabs().tabs()->setCurrentIndex(0);
    window.server_list().search()->setFocus();
    QTRY_VERIFY(window.server_list().search()->hasFocus());
    window.session_tabs().tabs()->setCurrentIndex(1);
    QTRY_VERIFY(view->terminal->hasFocus());

    // Closing the live tab asks, disconnects and removes it.
    QPointer<SshWorker> worker = view->worker;
    dialogs::script::yes();
    window.session_tabs().close_tab(1);
    QCOMPARE(dialogs::script::asked().back().text, QString("Disconnect and close shell box?"));
    QCOMPARE(window.session_tabs().tabs()->count(), 1);
    QVERIFY(!window.session_tabs().session_of(c->id));
    QCOMPARE(window.statusBar()->currentMessage(), QString("Disconnected"));
    QTRY_VERIFY(worker.isNull());
}

void SshConnectFlowTest::jump_hosts_in_a_circle_are_refused_at_connect()
{
    // A file edited elsewhere can hold what the editor refuses.
    MainWindow window;
    auto a = std::make_shared<Connection>("a", "a.example");
    auto b = std::make_shared<Connection>("b", "b.example");
    for (const ConnectionPtr& c : {a, b})
        c->protocol = "SSH";
    // Each profile names the other as its jump host, so resolving a's path returns to a; only b is
    // appended here because select appends a.
    a->jump_hosts = QStringList{b->id};
    b->jump_hosts = QStringList{a->id};
    window.store().append(b);
    select(window, a);
    window.session_tabs().connect_selected();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked()[0].kind, dialogs::Kind::Warning);
    QCOMPARE(dialogs::script::asked()[0].text,
             QString("Cannot connect to a: The jump hosts lead in a circle: a \u2192 b \u2192 a."));
    QCOMPARE(window.session_tabs().tabs()->count(), 1);
    // last_used stays empty, so the refusal comes before the profile is stamped.
    QVERIFY(a->last_used.isEmpty());
}

void SshConnectFlowTest::tunnels_show_under_the_terminal()
{
    SecretServiceDoubles secrets;
    MainWindow window;
    // The server's port is trusted beforehand, so no host-key question interrupts the connection.
    setup_.trust({setup_.sshd.port()});
    ConnectionPtr c = setup_.profile("id_ed25519");
    // A port free a moment ago; Qt's listener builds on Windows too.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    // Listening on port 0 lets the system choose a free port, and closing it frees the port for
    // the tunnel.
    const int port = probe.serverPort();
    probe.close();
    // The server forwards to its own port: something is always listening there.
    c->tunnels = TunnelList{Tunnel{Tunnel::Kind::local, true, "", port, "127.0.0.1", setup_.sshd.port()}};
    save_password(*c, "", KIND_KEY_PASSPHRASE);
    select(window, c);
    window.session_tabs().connect_selected();
    auto* view = qobject_cast<SshView*>(window.session_tabs().tabs()->currentWidget());
    QVERIFY(view);
    // The tunnel line stays hidden until the tunnel is set up, which can take as long as the
    // connection.
    QTRY_VERIFY_WITH_TIMEOUT(!view->tunnel_line->isHidden(), LONG_WAIT_MS);
    // The count is 0 because nothing has used the tunnel yet.
    QCOMPARE(view->tunnel_line->text(), QString("Tunnels: L 127.0.0.1:%1 \u2192 127.0.0.1:%2: 0 connections")
                                            .arg(port)
                                            .arg(setup_.sshd.port()));
    QCOMPARE(view->tunnel_line->toolTip(), QString("L 127.0.0.1:%1 \u2192 127.0.0.1:%2: 0 connections")
                                               .arg(port)
                                               .arg(setup_.sshd.port()));
    view->disconnect_session();
}

void SshConnectFlowTest::refused_password_is_asked_again()
{
    // The test is skipped where the server has no password account.
    if (!setup_.sshd.has_password_user())
        QSKIP("password logins need a test account, which only root can make");
    SecretServiceDoubles secrets;
    MainWindow window;
    setup_.trust({setup_.sshd.port()});
    ConnectionPtr c = setup_.profile("");
    // A wrong saved password makes the server refuse, after which the prompt must appear with the
    // reason.
    save_password(*c, "not the password");
    select(window, c);
    QString title;
    QString intro;
    on_next_modal([&](QDialog* dialog) {
        auto* prompt = qobject_cast<PasswordDialog*>(dialog);
        QVERIFY(prompt);
        title = dialog->windowTitle();
        intro = dialog->findChild<QLabel*>()->text();
        prompt->password->setText(SshdFixture::password());
        // With remember checked, the right password replaces the wrong one in the store, as
        // checked below.
        prompt->remember->setChecked(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    window.session_tabs().connect_selected();
    auto* view = qobject_cast<SshView*>(window.session_tabs().tabs()->currentWidget());
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(), QString("Connected"), LONG_WAIT_MS);
    QCOMPARE(title, QString("SSH credentials"));
    QVERIFY(intro.startsWith("The server refused the password.<br>Password for <b>"));
    QCOMPARE(read_password(*c), std::optional<QString>(SshdFixture::password()));
    // Only the prompt was shown; no scripted dialog was asked.
    QVERIFY(dialogs::script::asked().empty());
    QPointer<SshWorker> worker = view->worker;
    view->disconnect_session();
    QTRY_VERIFY(worker.isNull());
}

void SshConnectFlowTest::duplicates_and_quick_connect_live_together()
{
    SecretServiceDoubles secrets;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    setup_.trust({setup_.sshd.port()});
    ConnectionPtr c = setup_.profile("id_ed25519");
    save_password(*c, "", KIND_KEY_PASSPHRASE);
    select(window, c);
    SessionTabs& tabs = window.session_tabs();
    tabs.connect_selected();
    auto* first = qobject_cast<SshView*>(tabs.current_session());
    // The duplicate opens a second connection of the same profile and becomes the current tab.
    tabs.duplicate(first);
    auto* second = qobject_cast<SshView*>(tabs.current_session());
    QVERIFY(first && second && first != second);
    QTRY_COMPARE_WITH_TIMEOUT(tabs.tabs()->tabText(1), QString("shell box ●"), LONG_WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(tabs.tabs()->tabText(2), QString("shell box (2) ●"), LONG_WAIT_MS);
    QVERIFY(first->is_connected() && second->is_connected());
    // The host was trusted in advance, so neither connection asked anything.
    QVERIFY(dialogs::script::asked().empty());

    // Switching tabs from inside a terminal, which takes every other key.
    QTRY_VERIFY(second->terminal->hasFocus());
    // From the terminal on tab 2 of 0 to 2, Ctrl+Tab wraps to Welcome at 0, so the terminal lets
    // this key through to tab switching.
    QTest::keyClick(second->terminal, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs.tabs()->currentIndex(), 0);
    tabs.tabs()->setCurrentIndex(2);
    QTRY_VERIFY(second->terminal->hasFocus());
    // Ctrl+PageUp goes from tab 2 back to 1, and the terminal there takes the focus.
    QTest::keyClick(second->terminal, Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(tabs.tabs()->currentWidget(), first);
    QTRY_VERIFY(first->terminal->hasFocus());
    // Ctrl+Shift+Backtab goes from tab 1 to Welcome at 0.
    QTest::keyClick(first->terminal, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(tabs.tabs()->currentIndex(), 0);

    if (setup_.sshd.has_password_user()) {
        // Quick connect to user@127.0.0.1:PORT: the host's key is trusted already, the password
        // is asked for and not offered to be saved.
        const QString address =
            QString("%1@%2:%3").arg(setup_.sshd.password_user(), setup_.sshd.host()).arg(setup_.sshd.port());
        bool box_shown = true;
        on_next_modal([&](QDialog* dialog) {
            auto* prompt = qobject_cast<PasswordDialog*>(dialog);
            QVERIFY(prompt);
            box_shown = !prompt->remember->isHidden();
            prompt->password->setText(SshdFixture::password());
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        window.quick_connect().field()->setText(address);
        window.quick_connect().connect_typed();
        auto* quick = qobject_cast<SshView*>(tabs.current_session());
        QVERIFY(quick);
        QVERIFY(!box_shown);
        QCOMPARE(tabs.tabs()->tabText(3), address);
        QTRY_COMPARE_WITH_TIMEOUT(tabs.tabs()->tabText(3), address + " ●", LONG_WAIT_MS);
        QVERIFY(tabs.is_quick(quick));
        // The store still holds one profile: quick connect saved nothing.
        QCOMPARE(window.store().connections().size(), 1);
    }
    QVERIFY(first->is_connected() && second->is_connected());
    // Every worker is gathered before any disconnect, so each can then be waited on until it is
    // deleted.
    QList<QPointer<SshWorker>> workers;
    for (const auto& session : tabs.sessions())
        workers << qobject_cast<SshView*>(session.view)->worker;
    for (const auto& session : tabs.sessions())
        session.view->disconnect_session();
    for (const QPointer<SshWorker>& worker : workers)
        QTRY_VERIFY(worker.isNull());
}

void SshConnectFlowTest::forgotten_host_key_is_asked_about_again()
{
    SecretServiceDoubles secrets;
    MainWindow window;
    ConnectionPtr c = setup_.profile("id_ed25519");
    save_password(*c, "", KIND_KEY_PASSPHRASE);
    select(window, c);
    dialogs::script::yes();
    window.session_tabs().connect_selected();
    auto* view = qobject_cast<SshView*>(window.session_tabs().current_session());
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(), QString("Connected"), LONG_WAIT_MS);
    view->disconnect_session();
    // After a disconnect the view offers reconnecting with its button.
    QVERIFY(view->can_reconnect());

    // Reconnecting a trusted server asks nothing.
    view->reconnect_button->click();
    // Still one question, the first trust, so a reconnect to a trusted host asks nothing.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QTRY_VERIFY_WITH_TIMEOUT(view->is_connected(), LONG_WAIT_MS);
    view->disconnect_session();

    dialogs::script::yes();
    window.profile_commands().forget_host_key();
    // The confirmation to forget the key is the second question.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    QVERIFY(dialogs::script::asked().back().text.startsWith("Forget the stored host key of [127.0.0.1]:"));
    // No entry remains under the name built from the profile's host and port.
    QVERIFY(KnownHosts::load(known_hosts_path()).lookup(known_hosts_entry_name(c->host, c->port)).empty());

    // The next connection asks again whether to trust the server, as the first one did.
    dialogs::script::yes();
    view->reconnect_button->click();
    // The third question is the host-key trust question again.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(3));
    QCOMPARE(dialogs::script::asked().back().title, QString("Trust SSH host?"));
    QTRY_VERIFY_WITH_TIMEOUT(view->is_connected(), LONG_WAIT_MS);
    QPointer<SshWorker> worker = view->worker;
    view->disconnect_session();
    QTRY_VERIFY(worker.isNull());
}

KESTRUNE_TEST_MAIN(SshConnectFlowTest)
#include "test_ssh_connect_flow.moc"
