/*
 * Drives a MainWindow against the fake RDP host to check the session tabs: numbered duplicates,
 * each tab's context menu, closing several tabs behind one question, keyboard cycling, the
 * session-only full-screen mode, quick connect parsing and saving, and the Quit question. Each
 * test builds its own window; init resets stored data, starts scripted dialog answers and installs
 * a fresh working fake control, and cleanup undoes the last two, so nothing carries from one test
 * to the next. Answers are queued with dialogs::script::yes or no before the call that asks, and
 * modal dialogs are handled by on_next_modal callbacks registered before they open. The script
 * member records what the fake host saw, in log and hosts, and tests read it to learn what a
 * session sent.
 */
#include "common/constants.h"
#include "editing/profile_commands.h"
#include "profiles/profile_store.h"
#include "rdp/rdp_view.h"
#include "secrets/credential_store.h"
#include "server_list/server_list_panel.h"
#include "sessions/full_screen.h"
#include "sessions/quick_connect.h"
#include "sessions/session_tabs.h"
#include "support/fake_rdp_host.h"
#include "support/frame_parts.h"
#include "support/list_rows.h"
#include "support/modal.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/connection_dialog.h"
#include "widgets/dialogs.h"
#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace {

// Reads every tab title in order, with the Welcome tab at index 0, so comparisons see the whole
// bar, including the " ●" suffix a tab gets once its session reports connected.
QStringList tab_texts(MainWindow& window)
{
    QStringList texts;
    for (int i = 0; i < window.session_tabs().tabs()->count(); ++i)
        texts << window.session_tabs().tabs()->tabText(i);
    return texts;
}

// The entries of a menu as "text" or "text (off)" for a disabled one; "---" for a separator.
QStringList entries(QMenu& menu)
{
    QStringList texts;
    for (QAction* action : menu.actions())
        texts << (action->isSeparator() ? QString("---") : action->text() + (action->isEnabled() ? "" : " (off)"));
    return texts;
}

// Fires the first action whose text matches exactly, so an entry ending in an ellipsis must be
// passed with it; a missing entry marks the test failed instead of passing silently.
void trigger(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            action->trigger();
            return;
        }
    }
    QFAIL(qPrintable("no entry " + text));
}

}  // namespace

// The session tabs as in every tabbed program: several sessions of one server, their menu,
// moving between them, a session alone on the screen, quick connect and Quit.
class SessionTabsTest : public QObject {
    Q_OBJECT
private:
    // Fake control behaviour for the current test, replaced in init; tests set fields such as
    // connected and read log and hosts to see what sessions did.
    FakeRdpScript script;

    // Builds a profile whose host is the name plus ".internal" and whose user is ann, appends it
    // to the store and saves the password "pw-" plus the name; for "web" that gives host
    // web.internal and password pw-web, which the duplicate test later finds in the script log.
    ConnectionPtr add_profile(MainWindow& window, const QString& name)
    {
        auto c = std::make_shared<Connection>(name, name + ".internal");
        c->username = "ann";
        window.store().append(c);
        save_password(*c, "pw-" + name);
        return c;
    }
    // Selects the profile's row and connects it; processEvents gives the new view its turn to
    // start connecting. The result is the current session as an RdpView, or nullptr when the
    // profile has no row or the current session is not an RdpView.
    RdpView* open(MainWindow& window, const ConnectionPtr& c)
    {
        if (!select(window, c))
            return nullptr;
        window.session_tabs().connect_selected();
        QCoreApplication::processEvents();
        return qobject_cast<RdpView*>(window.session_tabs().current_session());
    }

private slots:
    // Runs before each test, so every test starts with reset data, no queued answers and a newly
    // made working control script.
    void init()
    {
        test_environment().clear_data();
        dialogs::script::begin();
        script = FakeRdpScript::working_control();
        install_fake_rdp(script);
    }
    // Undoes init in reverse order so the next test installs its own fake host and answer script.
    void cleanup()
    {
        uninstall_fake_rdp();
        dialogs::script::end();
    }

    void duplicates_are_numbered_sessions_of_their_own();
    void tab_menu_entries();
    void closing_several_tabs_asks_once();
    void keys_step_through_the_tabs_round();
    void session_alone_on_the_screen();
    void welcome_tab_keeps_the_window_full_screen();
    void quick_connect_opens_and_saves_a_server();
    void quick_connect_refuses_what_is_no_address_data();
    void quick_connect_refuses_what_is_no_address();
    void quit_asks_when_sessions_are_live();
};

void SessionTabsTest::duplicates_are_numbered_sessions_of_their_own()
{
    MainWindow window;
    const ConnectionPtr c = add_profile(window, "web");
    RdpView* first = open(window, c);
    QVERIFY(first);
    SessionTabs& tabs = window.session_tabs();
    tabs.duplicate(first);
    QCoreApplication::processEvents();  // a view connects on the next turn
    auto* second = qobject_cast<RdpView*>(tabs.current_session());
    QVERIFY(second && second != first);
    // The second session's settings carry the profile's saved password, pw-web, so a duplicate is
    // not asked for one.
    QVERIFY(script.log.contains("AdvancedSettings9.ClearTextPassword=\"pw-web\""));
    // Without processEvents in between, the new tab is still added and made current at once.
    tabs.duplicate(first);
    RdpView* third = qobject_cast<RdpView*>(tabs.current_session());
    // The first session keeps the bare name, and later sessions of the same profile are numbered
    // from 2.
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "web", "web (2)", "web (3)"}));
    QCOMPARE(tabs.sessions().size(), 3);
    for (RdpView* view : {first, second, third})
        QCOMPARE(view->conn, c);

    // Each is a session of its own: states reach their own tab, a close closes one.
    emit second->client->OnConnected();
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "web", "web (2) ●", "web (3)"}));
    tabs.close_tab(tabs.tabs()->indexOf(second));
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "web", "web (3)"}));
    // The free number is taken again.
    tabs.duplicate(first);
    // The reopened session takes the lowest free number, 2, but its tab is added at the end of the
    // bar rather than where the closed one stood.
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "web", "web (3)", "web (2)"}));
    RdpView* latest = qobject_cast<RdpView*>(tabs.current_session());

    // Connect brings the most recently opened session of the profile forward, opening nothing.
    QCoreApplication::processEvents();
    // Hosts created so far, so the comparison below shows that connect_selected created none.
    const int hosts = script.hosts.size();
    // Welcome is made current first, so the check that follows shows connect_selected itself
    // switched the tab.
    tabs.tabs()->setCurrentIndex(0);
    QVERIFY(select(window, c));
    tabs.connect_selected();
    QCOMPARE(tabs.current_session(), latest);
    QCOMPARE(tabs.session_of(c->id), latest);
    QCOMPARE(script.hosts.size(), hosts);

    // A session tab's own close button, light on the dark tabs, closes that session wherever
    // the tab was dragged.
    tabs.tabs()->tabBar()->moveTab(tabs.tabs()->indexOf(latest), 1);
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "web (2)", "web", "web (3)"}));
    // The close button is looked up at the tab's new index 1, which shows it moved with the tab.
    auto* close = qobject_cast<QToolButton*>(tabs.tabs()->tabBar()->tabButton(1, QTabBar::RightSide));
    QVERIFY(close);
    QCOMPARE(close->objectName(), QString("tabClose"));
    close->click();
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "web", "web (3)"}));

    // Deleting the profile closes every session of it.
    tabs.close_session_of(c);
    QCOMPARE(tab_texts(window), QStringList({"Welcome"}));
    QVERIFY(tabs.sessions().isEmpty());
}

void SessionTabsTest::tab_menu_entries()
{
    MainWindow window;
    const ConnectionPtr a = add_profile(window, "a");
    const ConnectionPtr b = add_profile(window, "b");
    RdpView* va = open(window, a);
    RdpView* vb = open(window, b);
    SessionTabs& tabs = window.session_tabs();
    QVERIFY(!tabs.tab_menu(0));  // the Welcome tab has none
    std::unique_ptr<QMenu> menu = tabs.tab_menu(tabs.tabs()->indexOf(vb));
    // vb is the last tab, so there is nothing to its right, and Reconnect is off while its session
    // is live.
    QCOMPARE(entries(*menu), QStringList({"Reconnect (off)", "Duplicate session", "---", "Close", "Close other tabs",
                                          "Close tabs to the right (off)"}));
    menu = tabs.tab_menu(tabs.tabs()->indexOf(va));
    // va has vb to its right, so the same entry is enabled for it.
    QCOMPARE(entries(*menu).last(), QString("Close tabs to the right"));

    // Reconnect is offered once the session has ended, and runs the connect flow.
    va->disconnect_session();
    menu = tabs.tab_menu(tabs.tabs()->indexOf(va));
    QCOMPARE(entries(*menu).first(), QString("Reconnect"));
    trigger(*menu, "Reconnect");
    // The view has a client again, which shows that Reconnect ran the connect flow.
    QVERIFY(va->client);
    QCOMPARE(tabs.current_session(), va);

    menu = tabs.tab_menu(tabs.tabs()->indexOf(va));
    trigger(*menu, "Duplicate session");
    // A duplicate is added at the end, after b, and not next to its source.
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "a", "b", "a (2)"}));
    menu = tabs.tab_menu(tabs.tabs()->indexOf(vb));
    trigger(*menu, "Close");
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "a", "a (2)"}));
}

void SessionTabsTest::closing_several_tabs_asks_once()
{
    MainWindow window;
    QList<RdpView*> views;
    for (const QString& name : {"a", "b", "c", "d"})
        views << open(window, add_profile(window, name));
    SessionTabs& tabs = window.session_tabs();
    script.connected = true;  // every control says it is connected
    emit views[3]->client->OnDisconnected(0);  // d has ended

    dialogs::script::no();
    // Tabs right of b are c and d; only c is live, so the question counts 1, and the answer no
    // leaves every tab open.
    tabs.close_tabs_to_the_right(tabs.tabs()->indexOf(views[1]));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().back().text, QString("Disconnect 1 active session(s) and close their tabs?"));
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "a", "b", "c", "d"}));

    dialogs::script::yes();
    // With yes, c and d both close, including the session that had already ended.
    tabs.close_tabs_to_the_right(tabs.tabs()->indexOf(views[1]));
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "a", "b"}));

    dialogs::script::yes();
    // The tab other than b is a, the only live one; this is the third question asked in the test.
    tabs.close_other_tabs(tabs.tabs()->indexOf(views[1]));
    QCOMPARE(dialogs::script::asked().back().text, QString("Disconnect 1 active session(s) and close their tabs?"));
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "b"}));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(3));
}

void SessionTabsTest::keys_step_through_the_tabs_round()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    open(window, add_profile(window, "a"));
    open(window, add_profile(window, "b"));
    QTabWidget* tabs = window.session_tabs().tabs();
    // Focus starts in the server list, so the shortcuts are shown to work from the rest of the
    // window; it is set there again after each step in case a tab switch moves it.
    window.server_list().list()->setFocus();
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int then;
    };
    tabs->setCurrentIndex(0);
    // With Welcome at 0, a at 1 and b at 2: Ctrl+Tab goes 0 to 1, Ctrl+PageDown 1 to 2, Ctrl+Tab
    // wraps 2 to 0, Ctrl+Shift+Backtab wraps 0 to 2 and Ctrl+PageUp goes 2 to 1.
    const Step steps[] = {{Qt::Key_Tab, Qt::ControlModifier, 1},
                          {Qt::Key_PageDown, Qt::ControlModifier, 2},
                          {Qt::Key_Tab, Qt::ControlModifier, 0},
                          {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 2},
                          {Qt::Key_PageUp, Qt::ControlModifier, 1}};
    for (const Step& step : steps) {
        QTest::keyClick(window.server_list().list(), step.key, step.modifiers);
        QCOMPARE(tabs->currentIndex(), step.then);
        window.server_list().list()->setFocus();
    }
}

void SessionTabsTest::session_alone_on_the_screen()
{
    MainWindow window;
    window.show();
    // The window must be on screen before full-screen changes and pointer positions mean anything.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    RdpView* view = open(window, add_profile(window, "web"));
    FullScreen& full = window.full_screen();
    QWidget* header = window.findChild<QFrame*>("header");
    QWidget* sidebar = window.findChild<QFrame*>("sidebar");
    QTabWidget* tabs = window.session_tabs().tabs();

    // With a session current, the frame's Fullscreen button enters session mode: header, sidebar,
    // status bar, tab bar and corner widget all hide and only the view stays.
    frame_button(window, "Fullscreen")->click();
    QVERIFY(full.showing_session());
    // QTRY is used because the window's full-screen state changes asynchronously.
    QTRY_VERIFY(window.isFullScreen());
    QVERIFY(header->isHidden());
    QVERIFY(sidebar->isHidden());
    QVERIFY(window.statusBar()->isHidden());
    QVERIFY(tabs->tabBar()->isHidden());
    QVERIFY(tabs->cornerWidget(Qt::TopRightCorner)->isHidden());
    QVERIFY(view->isVisible());
    QVERIFY(full.bar()->isHidden());

    // The bar comes in at the top edge, with the session's name, and goes when the pointer
    // leaves it.
    full.pointer_at(window.mapToGlobal(QPoint(window.width() / 2, 0)));
    QVERIFY(full.bar_shown());
    QVERIFY(full.bar()->isVisible());
    QCOMPARE(full.bar()->findChild<QLabel*>()->text(), QString("web"));
    // The middle of the window is outside the bar, so the bar is marked not shown at once and
    // hides a little later.
    full.pointer_at(window.mapToGlobal(QPoint(window.width() / 2, window.height() / 2)));
    QVERIFY(!full.bar_shown());
    QTRY_VERIFY(full.bar()->isHidden());

    // The bar's button leaves.
    full.pointer_at(window.mapToGlobal(QPoint(10, 1)));
    full.bar()->findChild<QPushButton*>()->click();
    QVERIFY(!full.showing_session());
    QTRY_VERIFY(!window.isFullScreen());
    QVERIFY(!header->isHidden());
    QVERIFY(!tabs->tabBar()->isHidden());
    QVERIFY(!window.statusBar()->isHidden());
    QVERIFY(full.bar()->isHidden());

    // Ctrl+Alt+Break in the remote desktop asks for it, and asks again to leave.
    emit view->client->OnRequestGoFullScreen();
    QVERIFY(full.showing_session());
    emit view->client->OnRequestGoFullScreen();
    QVERIFY(!full.showing_session());
    // F11 does the same; the Welcome tab coming forward ends it.
    QTest::keyClick(&window, Qt::Key_F11);
    QVERIFY(full.showing_session());
    tabs->setCurrentIndex(0);
    QVERIFY(!full.showing_session());
    QTRY_VERIFY(!window.isFullScreen());
    QVERIFY(!sidebar->isHidden());
}

void SessionTabsTest::welcome_tab_keeps_the_window_full_screen()
{
    // With Welcome current, toggle_fullscreen only makes the window full screen and keeps header
    // and sidebar, since no session is shown on its own.
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    open(window, add_profile(window, "web"));
    window.session_tabs().tabs()->setCurrentIndex(0);
    window.toggle_fullscreen();
    QTRY_VERIFY(window.isFullScreen());
    QVERIFY(!window.full_screen().showing_session());
    QVERIFY(!window.findChild<QFrame*>("header")->isHidden());
    QVERIFY(!window.findChild<QFrame*>("sidebar")->isHidden());
    window.toggle_fullscreen();
    QTRY_VERIFY(!window.isFullScreen());
}

void SessionTabsTest::quick_connect_opens_and_saves_a_server()
{
    MainWindow window;
    // Surrounding blanks are trimmed, and the address gives user ann, host db.internal and port
    // 3390; the tab is titled with the trimmed text.
    window.quick_connect().field()->setText("  rdp://ann@db.internal:3390 ");
    bool box_shown = true;
    // Answers the password prompt when it opens; box_shown starts true so the later check fails if
    // no prompt came.
    on_next_modal([&](QDialog* dialog) {
        auto* prompt = qobject_cast<PasswordDialog*>(dialog);
        QVERIFY(prompt);
        box_shown = !prompt->remember->isHidden();
        prompt->password->setText("typed");
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    window.quick_connect().connect_typed();
    QCoreApplication::processEvents();
    SessionTabs& tabs = window.session_tabs();
    auto* view = qobject_cast<RdpView*>(tabs.current_session());
    QVERIFY(view);
    QCOMPARE(tab_texts(window), QStringList({"Welcome", "ann@db.internal:3390"}));
    // The remember box was hidden, in line with quick sessions keeping no secret.
    QVERIFY(!box_shown);
    // A successful quick connect empties the field.
    QCOMPARE(window.quick_connect().field()->text(), QString());
    QVERIFY(script.log.contains("Server=\"db.internal\""));
    QVERIFY(script.log.contains("UserName=\"ann\""));
    QVERIFY(script.log.contains("AdvancedSettings9.RDPPort=3390"));
    QVERIFY(script.log.contains("AdvancedSettings9.ClearTextPassword=\"typed\""));
    // Nothing is kept: no profile, no saved secret, no profile file.
    QVERIFY(window.store().connections().isEmpty());
    QCOMPARE(read_password(*view->conn), std::nullopt);
    QVERIFY(!QFile::exists(constants().CONNECTIONS_FILE));
    // is_quick marks the session as having no stored profile; the menu below offers saving it only
    // while this holds.
    QVERIFY(tabs.is_quick(view));

    // Save as server: the editor comes filled in; the saved profile keeps the session's id.
    std::unique_ptr<QMenu> menu = tabs.tab_menu(1);
    QCOMPARE(entries(*menu).mid(0, 3), QStringList({"Reconnect (off)", "Duplicate session", "Save as server…"}));
    QString title;
    QString host;
    QString port;
    QString user;
    QString protocol;
    // Records what the editor was filled with before the name is set and Save is clicked.
    on_next_modal([&](QDialog* dialog) {
        auto* editor = qobject_cast<ConnectionDialog*>(dialog);
        QVERIFY(editor);
        title = editor->windowTitle();
        host = editor->host->text();
        port = editor->port->text();
        user = editor->user->text();
        protocol = editor->protocol->currentText();
        editor->name->setText("db");
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
    trigger(*menu, "Save as server…");
    QCOMPARE(title, QString("Save as server"));
    QCOMPARE(host, QString("db.internal"));
    QCOMPARE(port, QString("3390"));
    QCOMPARE(user, QString("ann"));
    QCOMPARE(protocol, QString("RDP"));
    QCOMPARE(window.store().connections().size(), 1);
    const ConnectionPtr saved = window.store().connections().front();
    // The profile keeps the session's id, so session_of finds the open view under it without a new
    // connection.
    QCOMPARE(saved->id, view->conn->id);
    QCOMPARE(saved->name, QString("db"));
    QVERIFY(QFile::exists(constants().CONNECTIONS_FILE));
    QVERIFY(!tabs.is_quick(view));
    QVERIFY(!entries(*tabs.tab_menu(1)).contains("Save as server…"));
    QCOMPARE(tabs.session_of(saved->id), view);
}

void SessionTabsTest::quick_connect_refuses_what_is_no_address_data()
{
    // Each row is text quick connect must refuse: a host starting with a dash, a blank inside the
    // host, a scheme other than ssh or rdp, and port 70000, beyond the TCP port range.
    QTest::addColumn<QString>("typed");
    QTest::newRow("a host that reads as an option") << "-oProxyCommand=touch";
    QTest::newRow("blanks in the host") << "ann@db internal";
    QTest::newRow("another scheme") << "vnc://db.internal";
    QTest::newRow("a port out of range") << "db.internal:70000";
}

void SessionTabsTest::quick_connect_refuses_what_is_no_address()
{
    QFETCH(QString, typed);
    MainWindow window;
    window.quick_connect().field()->setText(typed);
    window.quick_connect().connect_typed();
    // The refusal is a single warning quoting the trimmed text, and nothing else is asked.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& warning = dialogs::script::asked().front();
    QCOMPARE(warning.kind, dialogs::Kind::Warning);
    QCOMPARE(warning.text, QString("\u2018%1\u2019 is not an address to connect to. Type [ssh://][user@]host[:port] "
                                   "or rdp://[user@]host[:port].").arg(typed.trimmed()));
    QCOMPARE(tab_texts(window), QStringList({"Welcome"}));
    // The untrimmed text stays in the field to be corrected.
    QCOMPARE(window.quick_connect().field()->text(), typed);
    // No fake host was created, so no session was started.
    QVERIFY(script.hosts.isEmpty());
}

void SessionTabsTest::quit_asks_when_sessions_are_live()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    open(window, add_profile(window, "web"));
    // Every control now reports connected, so the session counts as live when quitting.
    script.connected = true;
    // Focus is moved into the list so Ctrl+Q is sent while the list, not a session, holds the
    // keyboard.
    window.server_list().list()->setFocus();
    dialogs::script::no();
    // Answering no keeps the window open.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().back().text, QString("Disconnect 1 active session(s) and exit?"));
    QVERIFY(window.isVisible());
    dialogs::script::yes();
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!window.isVisible());
}

KESTRUNE_TEST_MAIN(SessionTabsTest)
#include "test_session_tabs.moc"
