// The window on a shared list, against a real PostgreSQL server: the source dialog tests an
// address and switches to it; an edit that meets a colleague's change asks whether to keep
// theirs, overwrite with mine or go back to editing; the yellow bar and the disabled commands
// while the server is away or the role may only read; copying this computer's servers into the
// shared list and saving the shared list to a file.
#include "common/atomic_file.h"
#include "common/constants.h"
#include "common/settings_file.h"
#include "editing/profile_commands.h"
#include "profiles/profile_file.h"
#include "profiles/profile_store.h"
#include "profiles/shared_list_source.h"
#include "rdp/rdp_view.h"
#include "secrets/credential_store.h"
#include "server_list/server_list_panel.h"
#include "sessions/session_tabs.h"
#include "shared_list/offline_bar.h"
#include "shared_list/shared_list_commands.h"
#include "shared_list/source_choice.h"
#include "shared_list/source_dialog.h"
#include "support/fake_rdp_host.h"
#include "support/list_rows.h"
#include "support/modal.h"
#include "support/pg_server_fixture.h"
#include "support/shared_list_colleague.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/connection_dialog.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

namespace {

// Drives a MainWindow on the shared list against the fixture's PostgreSQL server, with scripted
// dialogs on this side and a SharedListColleague or direct SQL on the other. Modal dialogs are
// handled by callbacks registered with on_next_modal before the command that opens them, and the
// checks made inside those callbacks run while that command is still under way. Prompts go through
// dialogs::script, begun in init and ended in cleanup; it supplies the answers set up in advance
// and records each request in asked(). window_on_shared_list keeps a database source choice before
// the window is made, and menu_entries reads a popup's entries and then closes it.
constexpr int WAIT_MS = 15000;

// Null when the window's store is on any other source, which is how the switch back to the file is
// checked.
SharedListSource* shared_source(MainWindow& window)
{
    return qobject_cast<SharedListSource*>(&window.store().source());
}

bool window_live(MainWindow& window)
{
    SharedListSource* source = shared_source(window);
    return source && source->state() == SharedListSource::State::Live;
}

// Opens the next server editor, lets `change` fill it in and presses Save.
void edit_in_next_editor(std::function<void(ConnectionDialog*)> change)
{
    // Registered before the command that opens the editor. The callback runs while the dialog is
    // open, and pressing Save ends it.
    on_next_modal([change](QDialog* dialog) {
        auto* editor = qobject_cast<ConnectionDialog*>(dialog);
        QVERIFY(editor);
        change(editor);
        editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
}

// The texts of the entries of the menu that `open` shows, each with its state and tooltip.
QStringList menu_entries(const std::function<void()>& open)
{
    QStringList entries;
    // A zero-delay timer fires only once an event loop is reached, by which time open() has shown
    // the menu. Closing the menu is what lets open() return.
    QTimer::singleShot(0, [&entries] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                entries << action->text() + (action->isEnabled() ? "" : " (off: " + action->toolTip() + ")");
        }
        menu->close();
    });
    open();
    return entries;
}

// The entries of the context menu of the row of c.
QStringList menu_entries(MainWindow& window, const ConnectionPtr& c)
{
    // The centre of the row's rectangle stands for the click position.
    const QRect row = window.server_list().list()->visualRect(row_of(window, c));
    return menu_entries([&] { window.profile_commands().server_menu(row.center()); });
}

}  // namespace

class SharedListWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    // Ends the dialog script begun in init, so no scripted answer outlives its test.
    void cleanup() { dialogs::script::end(); }

    void the_source_dialog_tests_and_switches();
    void a_conflicting_edit_asks_how_to_go_on_data();
    void a_conflicting_edit_asks_how_to_go_on();
    void away_server_shows_the_bar_and_refuses_changes_but_connects();
    void a_reading_role_finds_the_commands_off_with_the_reason();
    void servers_move_between_the_file_and_the_shared_list();

private:
    // The window of a user whose settings name the shared list of role.
    std::unique_ptr<MainWindow> window_on_shared_list(const QString& role);

    PgServerFixture server_;
};

void SharedListWindowTest::initTestCase()
{
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    SharedListColleague owner(server_.url(PgServerFixture::OWNER), PgServerFixture::password(PgServerFixture::OWNER));
    QTRY_VERIFY_WITH_TIMEOUT(owner.live(), WAIT_MS);
    QVERIFY2(server_.grant_roles(), qPrintable(server_.error()));
}

void SharedListWindowTest::init()
{
    test_environment().clear_data();
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    // Rows are marked deleted rather than removed, so each test starts on an empty visible list.
    QVERIFY(server_.exec("UPDATE kestrune.profiles SET deleted = true WHERE NOT deleted"));
    dialogs::script::begin();
}

std::unique_ptr<MainWindow> SharedListWindowTest::window_on_shared_list(const QString& role)
{
    // The choice and the role's password are kept first, so the window made next starts on this
    // role's shared list.
    SourceChoice{true, server_.url(role)}.keep(PgServerFixture::password(role));
    auto window = std::make_unique<MainWindow>();
    return window;
}

void SharedListWindowTest::the_source_dialog_tests_and_switches()
{
    MainWindow window;
    // A URL with the password written in after the owner's user name, to check that the dialog
    // separates the two.
    const QString with_password = server_.url(PgServerFixture::OWNER).replace(
        "kestrune_owner@", QString("kestrune_owner:%1@").arg(PgServerFixture::password(PgServerFixture::OWNER)));
    QString tested;
    on_next_modal([&](QDialog* dialog) {
        auto* source = qobject_cast<SourceDialog*>(dialog);
        QVERIFY(source);
        // The dialog opens on the file source.
        QVERIFY(source->file->isChecked());
        source->database->setChecked(true);
        source->url->setText(with_password);
        // The password moves to its field; the URL that will be kept has none.
        QCOMPARE(source->url->text(), server_.url(PgServerFixture::OWNER));
        QCOMPARE(source->secret->text(), PgServerFixture::password(PgServerFixture::OWNER));
        QCOMPARE(source->warning->text(), QString());
        source->test_button->click();
        // Testing runs in the background; the wait ends once the outcome no longer reads Testing….
        QTRY_VERIFY_WITH_TIMEOUT(source->outcome->text() != "Testing\u2026", WAIT_MS);
        tested = source->outcome->text();
        source->switch_button->click();
    });
    // Opens the dialog; the callback above runs inside this call.
    window.shared_list_commands().choose_source();
    // Only the start and the end of the outcome are fixed; the middle holds the server's version.
    QVERIFY2(tested.startsWith("Connected to PostgreSQL "), qPrintable(tested));
    QVERIFY2(tested.endsWith(" The shared list holds 0 servers; your role may change it."), qPrintable(tested));
    QVERIFY(shared_source(window));
    QTRY_VERIFY_WITH_TIMEOUT(window_live(window), WAIT_MS);
    // Entries 5 to 7 of the app menu, separators aside, are the shared-list commands.
    QCOMPARE(menu_entries([&] { window.app_menu(); }).mid(4, 3),
             QStringList({"Server list source…", "Copy my servers to the shared list",
                          "Save the shared list to a file"}));
    QCOMPARE(window.statusBar()->currentMessage(),
             QString("The server list is the shared list at kestrune_owner@127.0.0.1:%1/kestrune").arg(server_.port()));

    QFile settings(constants().SETTINGS_FILE);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray kept = settings.readAll();
    // The settings file names the database source but holds no password, while saved_password
    // still returns it.
    QVERIFY(kept.contains("\"server_list_source\": \"database\""));
    QVERIFY(!kept.contains(PgServerFixture::password(PgServerFixture::OWNER).toUtf8()));
    QCOMPARE(SourceChoice::saved().url, server_.url(PgServerFixture::OWNER));
    QCOMPARE(SourceChoice::saved().saved_password(), PgServerFixture::password(PgServerFixture::OWNER));

    // Back to the file.
    on_next_modal([](QDialog* dialog) {
        auto* source = qobject_cast<SourceDialog*>(dialog);
        QVERIFY(source && source->database->isChecked());
        source->file->setChecked(true);
        source->switch_button->click();
    });
    window.shared_list_commands().choose_source();
    // After the switch to the file, the source is no SharedListSource and the saved choice has
    // database false.
    QVERIFY(!shared_source(window));
    QCOMPARE(SourceChoice::saved().database, false);
}

void SharedListWindowTest::a_conflicting_edit_asks_how_to_go_on_data()
{
    // Each row names the answer given to the conflict prompt, and the host and port the row must
    // end with.
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("host_after");
    QTest::addColumn<int>("port_after");
    QTest::newRow("keep theirs") << "Keep theirs" << "127.5.0.1" << 3390;
    // Overwrite with mine also writes back port 3389 as it was opened, over their 3390.
    QTest::newRow("overwrite with mine") << "Overwrite with mine" << "127.5.0.2" << 3389;
    // Back to editing starts from their version with this user's change on top.
    QTest::newRow("back to editing") << "Back to editing" << "127.5.0.3" << 3390;
}

void SharedListWindowTest::a_conflicting_edit_asks_how_to_go_on()
{
    QFETCH(QString, choice);
    QFETCH(QString, host_after);
    QFETCH(int, port_after);
    const auto window = window_on_shared_list(PgServerFixture::OWNER);
    SharedListColleague colleague(server_.url(PgServerFixture::EDITOR), PgServerFixture::password(PgServerFixture::EDITOR));
    QTRY_VERIFY_WITH_TIMEOUT(window_live(*window) && colleague.live(), WAIT_MS);
    const auto web = std::make_shared<Connection>("web", "127.5.0.1");
    QVERIFY(window->store().add_profiles({web}));
    QTRY_VERIFY_WITH_TIMEOUT(colleague.store().find(web->id), WAIT_MS);

    // While the editor is open the colleague changes the port, and this list shows it.
    edit_in_next_editor([&](ConnectionDialog* editor) {
        // The colleague changes the port while the editor is open. The wait makes sure this window
        // already holds the change, so the conflict is found when the editor saves.
        auto theirs = std::make_shared<Connection>(*colleague.store().find(web->id));
        theirs->port = 3390;
        QVERIFY(colleague.store().update_profile(colleague.store().find(web->id), theirs,
                                                 colleague.store().revision_of(web->id)));
        QTRY_COMPARE_WITH_TIMEOUT(window->store().find(web->id)->port, 3390, WAIT_MS);
        editor->host->setText("127.5.0.2");
        // Back to editing opens the editor again, with the user's edit in it.
        if (choice == "Back to editing")
            edit_in_next_editor([](ConnectionDialog* again) {
                QCOMPARE(again->host->text(), QString("127.5.0.2"));
                // The reopened editor holds their port 3390 under this user's host.
                QCOMPARE(again->port->text(), QString("3390"));
                again->host->setText("127.5.0.3");
            });
    });
    // The queued answer for the choice prompt that the conflicting save raises.
    dialogs::script::choice(choice);
    QVERIFY(select(*window, window->store().find(web->id)));
    // Opens the editor; everything in the callbacks above happens before this call returns.
    window->profile_commands().edit_selected();

    // Exactly one question is asked, even with Back to editing, since the second save starts from
    // their version.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& asked = dialogs::script::asked().front();
    QCOMPARE(asked.kind, dialogs::Kind::Choice);
    QCOMPARE(asked.title, QString("Tolvane Kestrune"));
    QVERIFY2(asked.text.startsWith(QString("\u2018web\u2019 was changed by %1 at ").arg(PgServerFixture::EDITOR)),
             qPrintable(asked.text));
    QCOMPARE(asked.choices, QStringList({"Keep theirs", "Overwrite with mine", "Back to editing"}));
    QCOMPARE(asked.table, QList<QStringList>({{"Field", "When you opened it", "Theirs", "Yours"},
                                              {"host", "127.5.0.1", "127.5.0.1", "127.5.0.2"},
                                              {"port", "3389", "3390", "3389"}}));
    QTRY_COMPARE_WITH_TIMEOUT(server_.value("SELECT host || ':' || port FROM kestrune.profiles WHERE id = $1",
                                            QStringList{web->id}),
                              QString("%1:%2").arg(host_after).arg(port_after), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(colleague.store().find(web->id)->host, host_after, WAIT_MS);
    // The colleague and this window end on the same host.
    QTRY_COMPARE_WITH_TIMEOUT(window->store().find(web->id)->host, host_after, WAIT_MS);
}

void SharedListWindowTest::away_server_shows_the_bar_and_refuses_changes_but_connects()
{
    FakeRdpScript script;
    // A fake RDP control that loads and reports a connection, so a session can open while the
    // server is away.
    script.loadable = QStringList{"MsTscAx.MsTscAx.13"};
    script.connected = true;
    install_fake_rdp(script);
    const auto window = window_on_shared_list(PgServerFixture::OWNER);
    QTRY_VERIFY_WITH_TIMEOUT(window_live(*window), WAIT_MS);
    const auto desk = std::make_shared<Connection>("desk", "127.0.0.1");
    desk->username = "ann";
    QVERIFY(window->store().add_profiles({desk}));
    QTRY_VERIFY_WITH_TIMEOUT(window->store().revision_of(desk->id) > 0, WAIT_MS);
    QVERIFY(window->offline_bar().isHidden());
    QVERIFY(window->add_button().isEnabled());

    server_.stop();
    // Stopping the server shows the bar, with the time of the copy as HH:mm.
    QTRY_VERIFY_WITH_TIMEOUT(!window->offline_bar().isHidden(), WAIT_MS);
    QCOMPARE(window->offline_bar().text(), "Shared server list unreachable \u2014 showing the copy of "
                                               + shared_source(*window)->copy_time().toString("HH:mm"));
    const QString reason = "The shared server list cannot be reached. Changes can be made again once it is back.";
    // The add button is off, and its tooltip gives the reason.
    QVERIFY(!window->add_button().isEnabled());
    QCOMPARE(window->add_button().toolTip(), reason);
    const ConnectionPtr shown = window->store().find(desk->id);
    QVERIFY(select(*window, shown));
    // Connect and the two Forget entries stay on; Edit, Duplicate and Delete are off and give the
    // reason.
    QCOMPARE(menu_entries(*window, shown),
             QStringList({"Connect", "Edit (off: " + reason + ")", "Duplicate (off: " + reason + ")",
                          "Forget saved password", "Forget stored certificate", "Delete (off: " + reason + ")"}));
    // Invoking the command anyway shows the reason as a message rather than opening an editor.
    window->profile_commands().add_connection();
    QCOMPARE(dialogs::script::asked().back().text, reason);

    // Sessions still connect from the copy.
    save_password(*shown, "pw");
    QVERIFY(select(*window, shown));
    // The session opens from the copied profile while the server is away.
    window->session_tabs().connect_selected();
    QTRY_VERIFY_WITH_TIMEOUT(window->session_tabs().session_of(desk->id), WAIT_MS);
    uninstall_fake_rdp();

    QVERIFY2(server_.start(), qPrintable(server_.error()));
    // Reconnecting waits on the source's retry timer. Once the server is back, the bar hides and
    // the add button is on again with no tooltip.
    QTRY_VERIFY_WITH_TIMEOUT(window->offline_bar().isHidden(), 3 * SharedListSource::LAST_RETRY_MS);
    QVERIFY(window->add_button().isEnabled());
    QCOMPARE(window->add_button().toolTip(), QString());
}

void SharedListWindowTest::a_reading_role_finds_the_commands_off_with_the_reason()
{
    // A row inserted by SQL, so the reader, which cannot write, has something to show.
    QVERIFY(server_.exec("INSERT INTO kestrune.profiles (id, name, host) VALUES "
                         "('cccccccc-0000-4000-8000-000000000001', 'shared', '127.6.0.1')"));
    const auto window = window_on_shared_list(PgServerFixture::READER);
    QTRY_VERIFY_WITH_TIMEOUT(window_live(*window) && window->store().connections().size() == 1, WAIT_MS);
    const QString reason = "Your database role may only read the shared server list.";
    QVERIFY(!window->add_button().isEnabled());
    QCOMPARE(window->add_button().toolTip(), reason);
    // The bar stays hidden because the server is reachable and only the role is limited.
    QVERIFY(window->offline_bar().isHidden());
    const ConnectionPtr shared = window->store().connections().front();
    QVERIFY(select(*window, shared));
    QCOMPARE(menu_entries(*window, shared),
             QStringList({"Connect", "Edit (off: " + reason + ")", "Duplicate (off: " + reason + ")",
                          "Forget saved password", "Forget stored certificate", "Delete (off: " + reason + ")"}));
    // Entries 3 to 7 of the app menu: the commands that would write are off, while choosing a
    // source and saving to a file stay on.
    QCOMPARE(menu_entries([&] { window->app_menu(); }).mid(2, 5),
             QStringList({"Restore encrypted backup (off: " + reason + ")", "Import servers… (off: " + reason + ")",
                          "Server list source…", "Copy my servers to the shared list (off: " + reason + ")",
                          "Save the shared list to a file"}));
    // Deleting anyway only shows the reason, and the row is still not deleted.
    window->profile_commands().delete_selected();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().front().text, reason);
    QCOMPARE(server_.value("SELECT deleted FROM kestrune.profiles WHERE id = $1", QStringList{shared->id}), QString("f"));
}

void SharedListWindowTest::servers_move_between_the_file_and_the_shared_list()
{
    QVERIFY(server_.exec("INSERT INTO kestrune.profiles (id, name, host, port, protocol) VALUES "
                         "('dddddddd-0000-4000-8000-000000000001', 'theirs', 'localhost', 22, 'SSH')"));
    // The shared list holds localhost:22 over SSH, and this local LocalHost:22 over SSH counts as
    // the same server despite the case.
    auto same = std::make_shared<Connection>("mine, same server", "LocalHost");
    same->port = 22;
    same->protocol = "SSH";
    auto one = std::make_shared<Connection>("one", "127.8.0.1");
    auto two = std::make_shared<Connection>("two", "127.8.0.2");
    two->group = "Lab";
    // The local file holds three servers, two of which the shared list lacks.
    write_file_atomically(constants().CONNECTIONS_FILE, profile_file_bytes({same, one, two}));

    const auto window = window_on_shared_list(PgServerFixture::OWNER);
    QTRY_VERIFY_WITH_TIMEOUT(window_live(*window) && window->store().connections().size() == 1, WAIT_MS);
    dialogs::script::yes();
    // The scripted yes answers the prompt, which counts 2 servers to copy and 1 skipped.
    window->shared_list_commands().copy_my_servers();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().front().text,
             QString("Copy 2 servers to the shared list?\n\nSkipped as already present: 1"));
    QCOMPARE(window->statusBar()->currentMessage(), QString("Copied 2 servers to the shared list"));
    // They keep their ids, and so their saved secrets, and their groups.
    QTRY_COMPARE_WITH_TIMEOUT(server_.value("SELECT string_agg(name || '/' || \"group\", ',' ORDER BY position) "
                                            "FROM kestrune.profiles WHERE id IN ($1, $2)",
                                            QStringList{one->id, two->id}),
                              QString("one/Servers,two/Lab"), WAIT_MS);

    // A second copy finds nothing missing.
    dialogs::script::begin();
    // After the fresh script, front() is the request made by this second copy.
    window->shared_list_commands().copy_my_servers();
    QCOMPARE(dialogs::script::asked().front().kind, dialogs::Kind::Information);
    QCOMPARE(dialogs::script::asked().front().text,
             QString("None of this computer's servers is missing from the shared list.\n\nSkipped as already present: 3"));

    const QString saved_to = test_environment().home() + "/team servers.json";
    // The scripted answer for the file dialog.
    dialogs::script::file(saved_to);
    window->shared_list_commands().save_shared_list_to_file();
    QFile saved(saved_to);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The file is byte for byte what profile_file_bytes makes of the store's 3 connections:
    // theirs, one and two.
    QCOMPARE(saved.readAll(), profile_file_bytes(window->store().connections()));
    QCOMPARE(window->statusBar()->currentMessage(),
             "Saved 3 servers to " + QDir::toNativeSeparators(saved_to));
}

KESTRUNE_TEST_MAIN(SharedListWindowTest)
#include "test_shared_list_window.moc"
