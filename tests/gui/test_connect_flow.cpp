/*
 * Drives the main window's connect flow end to end against a scripted fake RDP host. It checks
 * tabs, status bar messages, saved profiles and the password handed to the client. Each test
 * builds a fresh MainWindow, adds profiles through add_profile, selects one and calls
 * connect_selected, then emits client signals on the resulting RdpView to play out the session's
 * life. init clears stored data, starts dialog scripting and installs the fake host before each
 * test, and cleanup removes the host and ends the scripting, so dialog answers and the host log do
 * not carry over between tests. The shared script member records the hosts created and the client
 * calls, which the tests inspect or clear.
 */
#include "common/constants.h"
#include "profiles/profile_file.h"
#include "profiles/profile_store.h"
#include "profiles/utc_timestamp.h"
#include "rdp/rdp_view.h"
#include "secrets/credential_store.h"
#include "server_list/server_list_panel.h"
#include "sessions/session_tabs.h"
#include "support/fake_rdp_host.h"
#include "support/frame_parts.h"
#include "support/list_rows.h"
#include "support/modal.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"
#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>

namespace {

// Looks up the session widget that the tab set keeps under the profile's id and narrows it to
// RdpView. The result is null when no session exists or the widget is of another type, so tests
// use it both as a presence check and before dereferencing.
RdpView* view_of(MainWindow& window, const ConnectionPtr& c)
{
    return qobject_cast<RdpView*>(window.session_tabs().session_of(c->id));
}

}  // namespace

class ConnectFlowTest : public QObject {
    Q_OBJECT
private:
    // Fake host behaviour and recording for the current test: log collects client calls as text
    // such as the password setting, hosts grows for each host created, and connected is a flag the
    // tests set. It is reassigned in init, so each test starts from the working control script.
    FakeRdpScript script;

    // Creates a profile whose host is the name with .internal appended and appends it to the
    // window's store. With saved left true, a password of pw- plus the name is stored, so a later
    // connect needs no prompt and the log shows that password. Passing false stores no password,
    // so the connect flow has to prompt.
    ConnectionPtr add_profile(MainWindow& window, const QString& name, bool saved = true)
    {
        auto c = std::make_shared<Connection>(name, name + ".internal");
        c->username = "ann";
        window.store().append(c);
        if (saved)
            save_password(*c, "pw-" + name);
        return c;
    }

private slots:
    // Stored data is cleared before the dialog script begins and the fake host is installed, so no
    // profile or password from an earlier test is seen.
    void init()
    {
        test_environment().clear_data();
        dialogs::script::begin();
        script = FakeRdpScript::working_control();
        install_fake_rdp(script);
    }
    // Tears down the two installed pieces in the reverse of the order init set them up.
    void cleanup()
    {
        uninstall_fake_rdp();
        dialogs::script::end();
    }

    void timestamps_leave_out_a_zero_fraction();
    void nothing_selected_asks_to_select();
    void connect_opens_a_tab_and_stamps_last_used();
    void second_connect_only_raises_the_tab();
    void cancelled_prompt_leaves_profile_alone();
    void marker_follows_connected_state();
    void other_protocols_open_rdp();
    void closing_tabs_asks_only_for_live_views();
    void exit_asks_once_for_live_sessions();
    void remote_desktop_takes_the_focus_with_its_tab();
    void reconnect_runs_the_connect_flow();
    void refused_password_is_asked_for_at_the_next_connect();
};

// utc_timestamp takes a moment and a microsecond count. A zero count omits the fraction, and any
// other count is zero-padded to six digits, so 42 becomes .000042 and 999999 stays .999999. The
// regex checks that the current-time variant takes one of these two shapes with a +00:00 offset.
void ConnectFlowTest::timestamps_leave_out_a_zero_fraction()
{
    const QDateTime moment(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    QCOMPARE(utc_timestamp(moment, 0), QString("2026-03-04T05:06:07+00:00"));
    QCOMPARE(utc_timestamp(moment, 42), QString("2026-03-04T05:06:07.000042+00:00"));
    QCOMPARE(utc_timestamp(moment, 999999), QString("2026-03-04T05:06:07.999999+00:00"));
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?\\+00:00$")
                .match(utc_timestamp_now()).hasMatch());
}

void ConnectFlowTest::nothing_selected_asks_to_select()
{
    MainWindow window;
    add_profile(window, "web");
    window.server_list().refresh_list();
    // Clearing the current index leaves nothing selected even though a profile is listed, so
    // Connect must fall back to the information message.
    window.server_list().list()->setCurrentIndex(QModelIndex());
    frame_button(window, "Connect")->click();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& info = dialogs::script::asked().front();
    QCOMPARE(info.kind, dialogs::Kind::Information);
    QCOMPARE(info.parent, &window);
    QCOMPARE(info.title, QString("Tolvane Kestrune"));
    QCOMPARE(info.text, QString("Select a server first."));
    // Only the Welcome tab remains, so no session was opened.
    QCOMPARE(window.session_tabs().tabs()->count(), 1);
}

void ConnectFlowTest::connect_opens_a_tab_and_stamps_last_used()
{
    MainWindow window;
    const ConnectionPtr c = add_profile(window, "web");
    QVERIFY(select(window, c));
    // With a saved password no dialog is scripted, and asked() staying empty proves that none was
    // shown.
    window.session_tabs().connect_selected();
    QVERIFY(dialogs::script::asked().empty());
    QCOMPARE(window.session_tabs().tabs()->count(), 2);
    // Tab 0 is the Welcome page, so the new session takes index 1 and becomes current.
    QCOMPARE(window.session_tabs().tabs()->currentIndex(), 1);
    QCOMPARE(window.session_tabs().tabs()->tabText(1), QString("web"));
    QVERIFY(view_of(window, c));
    QCOMPARE(window.session_tabs().tabs()->currentWidget(), view_of(window, c));
    QVERIFY(!c->last_used.isEmpty());
    // Reading the profiles file back shows that stamping last_used also wrote the store to disk,
    // with the same string as in memory.
    const LoadedProfiles saved = load_profile_file(constants().CONNECTIONS_FILE, constants().OLD_DATA);
    QCOMPARE(saved.connections.size(), 1);
    QCOMPARE(saved.connections[0]->last_used, c->last_used);
    // QTRY_COMPARE waits, because the status message may appear only after queued events run.
    QTRY_COMPARE(window.statusBar()->currentMessage(), QString("Connecting…"));
    QVERIFY(script.log.contains("AdvancedSettings9.ClearTextPassword=\"pw-web\""));
}

void ConnectFlowTest::second_connect_only_raises_the_tab()
{
    MainWindow window;
    const ConnectionPtr c = add_profile(window, "web");
    QVERIFY(select(window, c));
    window.session_tabs().connect_selected();
    // Runs queued events so that the view's client exists before its signal is emitted.
    QCoreApplication::processEvents();
    emit view_of(window, c)->client->OnDisconnected(2);  // an ended session stays only raised
    // These snapshots are taken before the second connect. Both the stamp and the host count must
    // stay unchanged, which shows that the existing tab was raised rather than a new session
    // started.
    const QString stamp = c->last_used;
    const int hosts = script.hosts.size();
    window.session_tabs().tabs()->setCurrentIndex(0);
    QVERIFY(select(window, c));
    window.session_tabs().connect_selected();
    QCOMPARE(window.session_tabs().tabs()->count(), 2);
    QCOMPARE(window.session_tabs().tabs()->currentIndex(), 1);
    QCOMPARE(c->last_used, stamp);
    QCOMPARE(script.hosts.size(), hosts);
    QVERIFY(dialogs::script::asked().empty());
}

void ConnectFlowTest::cancelled_prompt_leaves_profile_alone()
{
    MainWindow window;
    const ConnectionPtr c = add_profile(window, "web", false);
    QVERIFY(select(window, c));
    // The next modal dialog, here the password prompt because no password is saved, is rejected as
    // soon as it opens.
    on_next_modal([](QDialog* dialog) { dialog->reject(); });
    window.session_tabs().connect_selected();
    QCOMPARE(window.session_tabs().tabs()->count(), 1);
    QVERIFY(c->last_used.isEmpty());
    // No profiles file exists because init cleared the data and nothing was saved after the
    // cancel.
    QVERIFY(!QFile::exists(constants().CONNECTIONS_FILE));
    QVERIFY(window.session_tabs().sessions().isEmpty());
}

void ConnectFlowTest::marker_follows_connected_state()
{
    MainWindow window;
    const ConnectionPtr c = add_profile(window, "web");
    QVERIFY(select(window, c));
    window.session_tabs().connect_selected();
    QCoreApplication::processEvents();
    RdpView* view = view_of(window, c);
    // The connected signal adds the marker to the tab text and sets the status. The fatal error
    // below removes the marker and reports the code the client passed.
    emit view->client->OnConnected();
    QCOMPARE(window.session_tabs().tabs()->tabText(1), QString("web ●"));
    QCOMPARE(window.statusBar()->currentMessage(), QString("Connected"));
    emit view->client->OnFatalError(3);
    QCOMPARE(window.session_tabs().tabs()->tabText(1), QString("web"));
    QCOMPARE(window.statusBar()->currentMessage(), QString("Fatal RDP error 3"));
    // The tab keeps the name the view was opened with, whatever the list says now.
    c->name = "renamed";
    // After the rename, the next connected signal rebuilds the tab text from the profile's current
    // name, as the check below expects.
    emit view->client->OnConnected();
    QCOMPARE(window.session_tabs().tabs()->tabText(1), QString("renamed ●"));
}

void ConnectFlowTest::other_protocols_open_rdp()
{
    MainWindow window;
    const ConnectionPtr c = add_profile(window, "vnc-box");
    // A protocol other than RDP still gets a view, and view_of returns non-null only for an
    // RdpView.
    c->protocol = "VNC";
    QVERIFY(select(window, c));
    window.session_tabs().connect_selected();
    QVERIFY(view_of(window, c));
}

void ConnectFlowTest::closing_tabs_asks_only_for_live_views()
{
    MainWindow window;
    const ConnectionPtr live = add_profile(window, "live");
    const ConnectionPtr ended = add_profile(window, "ended");
    for (const ConnectionPtr& c : {live, ended}) {
        QVERIFY(select(window, c));
        window.session_tabs().connect_selected();
    }
    QCoreApplication::processEvents();
    // The fake now reports a connected state. Only the ended view then gets a disconnect signal,
    // which leaves live as the one live view.
    script.connected = true;
    emit view_of(window, ended)->client->OnDisconnected(0);

    window.session_tabs().close_tab(0);  // the Welcome page
    // There were four tabs before: Welcome plus three sessions? No — Welcome plus two sessions.
    // Closing the Welcome page asked nothing and left three.
    QCOMPARE(window.session_tabs().tabs()->count(), 3);

    // Scripts a No answer to the next question, so closing the live tab must be refused and the
    // view must stay connected.
    dialogs::script::no();
    window.session_tabs().close_tab(window.session_tabs().tabs()->indexOf(view_of(window, live)));
    QCOMPARE(dialogs::script::asked().back().text, QString("Disconnect and close live?"));
    QCOMPARE(window.session_tabs().tabs()->count(), 3);
    QVERIFY(view_of(window, live)->is_connected());

    // This is the count before the ended tab is closed. An unchanged count afterwards means no
    // question was asked for a view that is no longer live.
    const std::size_t asked = dialogs::script::asked().size();
    window.session_tabs().close_tab(window.session_tabs().tabs()->indexOf(view_of(window, ended)));
    QCOMPARE(dialogs::script::asked().size(), asked);
    QCOMPARE(window.session_tabs().tabs()->count(), 2);
    QVERIFY(!window.session_tabs().session_of(ended->id));
    QCOMPARE(window.statusBar()->currentMessage(), QString("Disconnected"));

    dialogs::script::yes();
    // QPointer lets the test observe the view's deletion, which happens later, hence the
    // QTRY_VERIFY below.
    QPointer<RdpView> closing = view_of(window, live);
    window.session_tabs().close_tab(window.session_tabs().tabs()->indexOf(closing));
    QCOMPARE(window.session_tabs().tabs()->count(), 1);
    // With a Yes answer, the view calls Disconnect on the client before the tab is removed.
    QVERIFY(script.log.contains("Disconnect()"));
    QTRY_VERIFY(closing.isNull());
}

void ConnectFlowTest::exit_asks_once_for_live_sessions()
{
    MainWindow window;
    QList<ConnectionPtr> profiles;
    for (const QString& name : {"a", "b", "c"}) {
        profiles << add_profile(window, name);
        QVERIFY(select(window, profiles.back()));
        window.session_tabs().connect_selected();
    }
    QCoreApplication::processEvents();
    script.connected = true;
    // Of the three sessions, only the third ends, so the exit question must count two live ones.
    emit view_of(window, profiles[2])->client->OnDisconnected(0);

    dialogs::script::no();
    // The close event is sent straight to the window. A No answer must leave the event unaccepted
    // and the sessions connected.
    QCloseEvent refused;
    QCoreApplication::sendEvent(&window, &refused);
    QVERIFY(!refused.isAccepted());
    QCOMPARE(dialogs::script::asked().back().text, QString("Disconnect 2 active session(s) and exit?"));
    QVERIFY(view_of(window, profiles[0])->is_connected());

    dialogs::script::yes();
    QCloseEvent accepted;
    QCoreApplication::sendEvent(&window, &accepted);
    QVERIFY(accepted.isAccepted());
    // After a Yes, each of the three views, the ended one included, is expected to have manual
    // set.
    for (const ConnectionPtr& c : profiles)
        QVERIFY(view_of(window, c)->manual);

    // No live session: nothing is asked.
    const std::size_t asked = dialogs::script::asked().size();
    // After the accepted close no session is live, so this close is accepted without a question.
    QCloseEvent quiet;
    QCoreApplication::sendEvent(&window, &quiet);
    QVERIFY(quiet.isAccepted());
    QCOMPARE(dialogs::script::asked().size(), asked);
}

void ConnectFlowTest::remote_desktop_takes_the_focus_with_its_tab()
{
    MainWindow window;
    // Focus checks need a shown, active window.
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const ConnectionPtr c = add_profile(window, "web");
    QVERIFY(select(window, c));
    window.session_tabs().connect_selected();
    RdpView* view = view_of(window, c);
    // The client is created after the connect call returns, so the test waits for it before
    // switching tabs.
    QTRY_VERIFY(view->client);
    window.session_tabs().tabs()->setCurrentIndex(0);
    // Focus is first moved to the search field, so returning to tab 1 must move it onto the
    // client.
    window.server_list().search()->setFocus();
    QTRY_VERIFY(window.server_list().search()->hasFocus());
    window.session_tabs().tabs()->setCurrentIndex(1);
    QTRY_VERIFY(view->client->hasFocus());
}

void ConnectFlowTest::reconnect_runs_the_connect_flow()
{
    MainWindow window;
    const ConnectionPtr c = add_profile(window, "web");
    QVERIFY(select(window, c));
    window.session_tabs().connect_selected();
    QCoreApplication::processEvents();
    RdpView* view = view_of(window, c);
    // The session is ended by hand so the view offers reconnection. The tab is then switched away,
    // and last_used and the log are cleared, so each effect checked below comes from the reconnect
    // alone.
    view->disconnect_session();
    QVERIFY(view->can_reconnect());
    window.session_tabs().tabs()->setCurrentIndex(0);
    c->last_used.clear();
    script.log.clear();
    // The page's button asks; the connect flow brings the tab forward and hands over the saved
    // password, as a new connect would.
    view->reconnect_button->click();
    QVERIFY(dialogs::script::asked().empty());
    QCOMPARE(window.session_tabs().tabs()->currentWidget(), view);
    QCOMPARE(window.session_tabs().tabs()->count(), 2);
    QVERIFY(view->client);
    QVERIFY(script.log.contains("AdvancedSettings9.ClearTextPassword=\"pw-web\""));
    QVERIFY(!c->last_used.isEmpty());
    QCOMPARE(window.statusBar()->currentMessage(), QString("Connecting…"));
    // A live tab is not reconnected.
    const int hosts = script.hosts.size();
    // Calling reconnect on a view whose session is live again starts no new host.
    window.session_tabs().reconnect(view);
    QCOMPARE(script.hosts.size(), hosts);
}

void ConnectFlowTest::refused_password_is_asked_for_at_the_next_connect()
{
    MainWindow window;
    const ConnectionPtr c = add_profile(window, "web");
    QVERIFY(select(window, c));
    window.session_tabs().connect_selected();
    QCoreApplication::processEvents();
    RdpView* view = view_of(window, c);
    // This is the host count before the refused login. The disconnect must not start another host.
    const int hosts = script.hosts.size();
    // The test expects this disconnect code to be reported as an authentication failure in both
    // the status bar and the view's placeholder.
    emit view->client->OnDisconnected(516);
    QCOMPARE(window.statusBar()->currentMessage(), QString("Authentication failed"));
    QCOMPARE(view->placeholder->text(), QString("Authentication failed"));
    QCOMPARE(script.hosts.size(), hosts);

    QString shown;
    QString box;
    bool masked = false;
    // Inspects the password prompt when it opens. It must be prefilled with the saved password,
    // masked, and offer to replace it. The test then types a new password, ticks the box and
    // presses OK.
    on_next_modal([&](QDialog* dialog) {
        auto* prompt = qobject_cast<PasswordDialog*>(dialog);
        QVERIFY(prompt);
        shown = prompt->password->text();
        masked = prompt->password->echoMode() == QLineEdit::Password;
        box = prompt->remember->text();
        prompt->password->setText("new-pw");
        prompt->remember->setChecked(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    script.log.clear();
    view->reconnect_button->click();
    QCOMPARE(shown, QString("pw-web"));
    QVERIFY(masked);
    QCOMPARE(box, QString("Replace the saved password"));
    QVERIFY(script.log.contains("AdvancedSettings9.ClearTextPassword=\"new-pw\""));
    // With the box ticked, the new password replaced the stored one.
    QCOMPARE(read_password(*c), std::optional<QString>("new-pw"));

    // The new password is saved: the next connect hands it over unasked.
    view->disconnect_session();
    script.log.clear();
    view->reconnect_button->click();
    QVERIFY(script.log.contains("AdvancedSettings9.ClearTextPassword=\"new-pw\""));
    // An empty asked() confirms that no prompt appeared on this connect.
    QVERIFY(dialogs::script::asked().empty());
}

KESTRUNE_TEST_MAIN(ConnectFlowTest)
#include "test_connect_flow.moc"
