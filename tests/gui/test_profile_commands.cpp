/*
 * Tests the profile commands offered by the main window: add, edit, duplicate, delete, forget
 * password, forget host key or certificate, the server context menu, and failed saves. Each test
 * builds a MainWindow over cleared data, fills the store, selects a row with select() and queues
 * any editor answer with answer_editor before the command opens the editor. Results are read from
 * three places: the in-memory store, the profile file re-read from disk by saved_profiles, and the
 * message boxes recorded by dialogs::script.
 */
#include "common/atomic_file.h"
#include "common/constants.h"
#include "editing/profile_commands.h"
#include "health/health_monitor.h"
#include "profiles/profile_file.h"
#include "profiles/profile_store.h"
#include "rdp/rdp_known_certificates.h"
#include "rdp/rdp_view.h"
#include "secrets/credential_store.h"
#include "server_list/server_list_panel.h"
#include "sessions/session_tabs.h"
#include "ssh/known_hosts.h"
#include "support/failure_text.h"
#include "support/fake_rdp_host.h"
#include "support/frame_parts.h"
#include "support/list_rows.h"
#include "support/memory_secret_services.h"
#include "support/secret_files_fixture.h"
#include "support/modal.h"
#include "support/server_list_reading.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/connection_dialog.h"
#include "widgets/dialogs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

namespace {

// Loads the profile file from disk, independently of the window's store, so the tests see what was
// really saved.
ConnectionList saved_profiles()
{
    return load_profile_file(constants().CONNECTIONS_FILE, constants().OLD_DATA).connections;
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    // A missing file yields "(no file)", which differs from any content the tests compare against.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

// Fills the next server editor and presses Save (or Cancel).

void answer_editor(const QString& name, const QString& host, bool save = true)
{
    // A null name or host leaves that field as the editor filled it. For example,
    // answer_editor("b2", QString()) changes only the name.
    on_next_modal([name, host, save](QDialog* dialog) {
        auto* editor = qobject_cast<ConnectionDialog*>(dialog);
        QVERIFY(editor);
        if (!name.isNull())
            editor->name->setText(name);
        if (!host.isNull())
            editor->host->setText(host);
        editor->findChild<QDialogButtonBox*>()
            ->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Cancel)
            ->click();
    });
}

}  // namespace

class ProfileCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        test_environment().clear_data();
        dialogs::script::begin();
    }
    void cleanup() { dialogs::script::end(); }

    void add_appends_and_saves();
    void add_cancelled_changes_nothing();
    void edit_replaces_in_place_keeping_identity();
    void edit_relabels_saved_secrets_data();
    void edit_relabels_saved_secrets();
    void duplicate_twice();
    void delete_asks_and_closes_the_session_without_a_second_question();
    void delete_answered_no_keeps_everything();
    void forget_reports_what_it_removed();
    void forget_warns_when_the_secret_stays();
    void commands_without_a_current_profile_do_nothing();
    void context_menu_entries();
    void forget_trust_data();
    void forget_trust();
    void failed_save_is_reported();
};

void ProfileCommandsTest::add_appends_and_saves()
{
    MainWindow window;
    window.store().append(std::make_shared<Connection>("first", "h1"));
    // Padded input checks trimming: "  second " is stored as "second" and " h2 " as "h2".
    answer_editor("  second ", " h2 ");
    window.profile_commands().add_connection();
    QCOMPARE(window.store().connections().size(), 2);
    QCOMPARE(window.store().connections()[1]->name, QString("second"));
    QCOMPARE(window.store().connections()[1]->host, QString("h2"));
    const ConnectionList saved = saved_profiles();
    QCOMPARE(saved.size(), 2);
    // Matching ids show that the file holds the same new record.
    QCOMPARE(saved[1]->id, window.store().connections()[1]->id);
}

void ProfileCommandsTest::add_cancelled_changes_nothing()
{
    MainWindow window;
    answer_editor("x", "y", false);
    // Goes through the sidebar button. Cancelling adds nothing and writes no profile file.
    frame_button(window, "＋ Add server")->click();
    QVERIFY(window.store().connections().isEmpty());
    QVERIFY(!QFile::exists(constants().CONNECTIONS_FILE));
}

void ProfileCommandsTest::edit_replaces_in_place_keeping_identity()
{
    MainWindow window;
    auto a = std::make_shared<Connection>("a", "ha");
    auto b = std::make_shared<Connection>("b", "hb");
    b->last_used = "2026-01-01T00:00:00+00:00";
    window.store().set_connections({a, b});
    QVERIFY(select(window, b));
    // The null host keeps "hb", so only the name changes.
    answer_editor("b2", QString());
    window.profile_commands().edit_selected();
    QCOMPARE(window.store().connections().size(), 2);
    QCOMPARE(window.store().connections()[1]->name, QString("b2"));
    QCOMPARE(window.store().connections()[1]->id, b->id);
    QCOMPARE(window.store().connections()[1]->last_used, b->last_used);
    QVERIFY(window.store().connections()[1] != b);  // a new record; an open view keeps the old one
    QCOMPARE(b->name, QString("b"));
    QCOMPARE(saved_profiles()[1]->name, QString("b2"));
}

void ProfileCommandsTest::edit_relabels_saved_secrets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refuse_writes");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("status");
    // Renaming or changing the host rewrites the keyring label. When nothing shown changes, no
    // relabel is needed, so a store that refuses writes still leaves "Ready". When the store
    // refuses a needed relabel, the old label stays and the status bar says so.
    QTest::newRow("renamed") << "web2" << QString() << false << "Tolvane Kestrune: web2 (h) password" << "Ready";
    QTest::newRow("host changed") << QString() << "h2" << false << "Tolvane Kestrune: web (h2) password" << "Ready";
    QTest::newRow("nothing shown changed") << "web" << QString() << true << "Tolvane Kestrune: web (h) password"
                                           << "Ready";
    QTest::newRow("store refuses") << "web2" << QString() << true << "Tolvane Kestrune: web (h) password"
                                   << "The saved password keeps its earlier name in the desktop keyring";
}

void ProfileCommandsTest::edit_relabels_saved_secrets()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(bool, refuse_writes);
    QFETCH(QString, label);
    QFETCH(QString, status);
    // The doubles keep labels as the desktop keyring does.
    SecretServiceDoubles doubles;
    MainWindow window;
    auto a = std::make_shared<Connection>("web", "h");
    window.store().set_connections({a});
    save_password(*a, "secret");
    // The label and password are looked up under the profile's first credential target.
    const QString target = cred_targets(*a).first();
    QCOMPARE(doubles.credentials->credentials.at(target).label, QString("Tolvane Kestrune: web (h) password"));
    doubles.credentials->refuse_writes = refuse_writes;
    QVERIFY(select(window, a));
    answer_editor(name, host);
    window.profile_commands().edit_selected();
    QCOMPARE(doubles.credentials->credentials.at(target).label, label);
    // The stored password bytes are unchanged in every case, only the label may differ.
    QCOMPARE(doubles.credentials->credentials.at(target).blob, utf16le_bytes("secret"));
    QCOMPARE(window.statusBar()->currentMessage(), status);
    // The password still reads through the edited record that replaced the old one.
    QCOMPARE(read_password(*window.store().connections().first()), std::optional<QString>("secret"));
}

void ProfileCommandsTest::duplicate_twice()
{
    MainWindow window;
    auto a = std::make_shared<Connection>("web", "h");
    a->last_used = "2026-01-01T00:00:00+00:00";
    window.store().set_connections({a});
    save_password(*a, "secret");
    QVERIFY(select(window, a));
    window.profile_commands().duplicate_selected();
    QCOMPARE(window.store().connections().size(), 2);
    const ConnectionPtr copy = window.store().connections()[1];
    // Each duplicate adds " copy" to the name and gets a new id, an empty last_used and no saved
    // password.
    QCOMPARE(copy->name, QString("web copy"));
    QVERIFY(copy->id != a->id);
    QVERIFY(copy->last_used.isEmpty());
    QVERIFY(!has_secret(*copy));
    QVERIFY(select(window, copy));
    window.profile_commands().duplicate_selected();
    QCOMPARE(window.store().connections()[2]->name, QString("web copy copy"));
    QVERIFY(window.store().connections()[2]->id != copy->id);
    QCOMPARE(saved_profiles().size(), 3);
}

void ProfileCommandsTest::delete_asks_and_closes_the_session_without_a_second_question()
{
    FakeRdpScript script;
    // The fake host reports a connected session, so deleting has a live session to close.
    script.loadable = QStringList{"MsTscAx.MsTscAx.13"};
    script.connected = true;
    install_fake_rdp(script);
    MainWindow window;
    auto a = std::make_shared<Connection>("Zoë's box", "h");
    a->username = "ann";
    window.store().set_connections({a});
    // A health entry is recorded so the test can check that deleting also drops it.
    window.health_monitor().receive_health(a->id, Health{12, true});
    save_password(*a, "pw");
    QVERIFY(select(window, a));
    window.session_tabs().connect_selected();
    // Lets the queued connect run before the view is checked.
    QCoreApplication::processEvents();
    QPointer<SessionView> view = window.session_tabs().session_of(a->id);
    QVERIFY(view && view->is_connected());

    QVERIFY(select(window, a));
    dialogs::script::yes();
    // One yes answers the single question, even though a connected session is open.
    window.profile_commands().delete_selected();
    uninstall_fake_rdp();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& question = dialogs::script::asked().front();
    QCOMPARE(question.kind, dialogs::Kind::Question);
    QCOMPARE(question.title, QString("Tolvane Kestrune"));
    QCOMPARE(question.text, QString("Delete \u2018Zoë's box\u2019 and its saved credential?"));
    QVERIFY(window.store().connections().isEmpty());
    QVERIFY(window.health_monitor().health().isEmpty());
    QVERIFY(window.session_tabs().sessions().isEmpty());
    QCOMPARE(window.session_tabs().tabs()->count(), 1);
    // The fake host's log shows that deleting disconnected the session.
    QVERIFY(script.log.contains("Disconnect()"));
    QVERIFY(!has_secret(*a));
    QVERIFY(saved_profiles().isEmpty());
    // The view is deleted later from the event loop, hence the retrying check.
    QTRY_VERIFY(view.isNull());
}

void ProfileCommandsTest::delete_answered_no_keeps_everything()
{
    MainWindow window;
    auto a = std::make_shared<Connection>("a", "h");
    window.store().set_connections({a});
    save_password(*a, "pw");
    QVERIFY(select(window, a));
    dialogs::script::no();
    // Answering no keeps the profile and its secret and writes no profile file.
    window.profile_commands().delete_selected();
    QCOMPARE(window.store().connections().size(), 1);
    QVERIFY(has_secret(*a));
    QVERIFY(!QFile::exists(constants().CONNECTIONS_FILE));
}

void ProfileCommandsTest::forget_reports_what_it_removed()
{
    MainWindow window;
    auto a = std::make_shared<Connection>("a", "h");
    a->protocol = "SSH";
    a->ssh_key_path = "/keys/id";
    window.store().set_connections({a});
    // Two secrets of different kinds are saved. One forget removes both and reports once.
    save_password(*a, "pw", "password");
    save_password(*a, "pass", "key-passphrase");
    QVERIFY(select(window, a));
    window.profile_commands().forget_password();
    QCOMPARE(window.statusBar()->currentMessage(), QString("Saved password removed"));
    QCOMPARE(read_password(*a, "password"), std::nullopt);
    QCOMPARE(read_password(*a, "key-passphrase"), std::nullopt);
    QVERIFY(select(window, a));
    // With nothing left, the same command reports that nothing was found.
    window.profile_commands().forget_password();
    QCOMPARE(window.statusBar()->currentMessage(), QString("No saved password found"));
    // Forgetting a password neither rewrites the profile file nor asks anything.
    QVERIFY(!QFile::exists(constants().CONNECTIONS_FILE));
    QVERIFY(dialogs::script::asked().empty());
}

void ProfileCommandsTest::forget_warns_when_the_secret_stays()
{
    MainWindow window;
    auto a = std::make_shared<Connection>("a", "h");
    window.store().set_connections({a});
    save_password(*a, "pw");
    // The vault cannot be rewritten: the name of its lock is taken by a folder.
    QDir(constants().DATA_DIR).mkpath("credentials.lock/held");
    QVERIFY(select(window, a));
    // The row shows the 🔒 mark while a password is saved, and it must still show it after the
    // failed forget.
    QVERIFY(describe_item(window.server_list().list(), row_of(window, a)).contains("🔒"));
    window.profile_commands().forget_password();

    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& warning = dialogs::script::asked().front();
    QCOMPARE(warning.kind, dialogs::Kind::Warning);
    QCOMPARE(warning.parent, &window);
    QCOMPARE(warning.title, QString("Tolvane Kestrune"));
    QCOMPARE(warning.text, "Could not remove the saved password:\nCannot lock "
                               + QDir::toNativeSeparators(constants().DATA_DIR + "/credentials.lock") + ": "
                               + folder_in_the_way_text());
    // The failure is reported only by the warning, so the status bar keeps "Ready".
    QCOMPARE(window.statusBar()->currentMessage(), QString("Ready"));
    QCOMPARE(read_password(*a), std::optional<QString>("pw"));
    QVERIFY(describe_item(window.server_list().list(), row_of(window, a)).contains("🔒"));
}

void ProfileCommandsTest::commands_without_a_current_profile_do_nothing()
{
    MainWindow window;
    window.store().set_connections({std::make_shared<Connection>("a", "h")});
    window.server_list().refresh_list();
    // Clearing the current index leaves no profile selected. The menu is then requested at a point
    // outside every row.
    window.server_list().list()->setCurrentIndex(QModelIndex());
    window.profile_commands().edit_selected();
    window.profile_commands().duplicate_selected();
    window.profile_commands().delete_selected();
    window.profile_commands().forget_password();
    window.profile_commands().server_menu(QPoint(-5, -5));
    QCOMPARE(window.store().connections().size(), 1);
    QVERIFY(dialogs::script::asked().empty());
    QCOMPARE(window.statusBar()->currentMessage(), QString("Ready"));
    QVERIFY(!QFile::exists(constants().CONNECTIONS_FILE));
}

void ProfileCommandsTest::context_menu_entries()
{
    MainWindow window;
    auto a = std::make_shared<Connection>("a", "h");
    window.store().set_connections({a});
    window.show();
    QVERIFY(select(window, a));
    QStringList entries;
    // Queued before server_menu, because that call blocks until the menu closes.
    QTimer::singleShot(0, [&entries] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions())
            entries << (action->isSeparator() ? QString("---") : action->text());
        menu->close();
    });
    // The row's centre is used as the click point, so the menu is built for that row.
    const QRect row = window.server_list().list()->visualRect(row_of(window, a));
    window.profile_commands().server_menu(row.center());
    QCOMPARE(entries, QStringList({"Connect", "Edit", "Duplicate", "Forget saved password", "Forget stored certificate",
                                   "---", "Delete"}));
    // An SSH server's trust is its host key.
    a->protocol = "SSH";
    entries.clear();
    QTimer::singleShot(0, [&entries] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions())
            entries << (action->isSeparator() ? QString("---") : action->text());
        menu->close();
    });
    window.profile_commands().server_menu(row.center());
    QCOMPARE(entries, QStringList({"Connect", "Edit", "Duplicate", "Forget saved password", "Forget stored host key",
                                   "---", "Delete"}));

    // A heading offers no menu.
    QAbstractItemModel* rows = window.server_list().list()->model();
    // Heading rows carry no ConnectionPtr in Qt::UserRole, which is how the first heading is
    // found.
    for (int i = 0; i < rows->rowCount(); ++i) {
        if (!rows->index(i, 0).data(Qt::UserRole).value<ConnectionPtr>()) {
            window.server_list().list()->setCurrentIndex(rows->index(i, 0));
            break;
        }
    }
    QVERIFY(!window.server_list().selected());
    entries.clear();
    const QRect heading = window.server_list().list()->visualRect(window.server_list().list()->currentIndex());
    window.profile_commands().server_menu(heading.center());
    // No menu opens for a heading, and no timer is queued, so entries stays empty.
    QVERIFY(entries.isEmpty());
    QVERIFY(!QApplication::activePopupWidget());
}

void ProfileCommandsTest::forget_trust_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("thing");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("other");
    // Each row names the trust file and two lines. The first line belongs to db.internal on port
    // 2222, and the second to another host, which must survive.
    QTest::newRow("host key") << "SSH" << "host key" << known_hosts_path()
                              << QByteArray("[db.internal]:2222 ssh-ed25519 "
                                            "AAAAC3NzaC1lZDI1NTE5AAAAIP3zJzBacsYwoAQ3i9AY/XfK0i53Z+Rk/4dkYlKZHm1B\n")
                              << QByteArray("other.example ssh-ed25519 "
                                            "AAAAC3NzaC1lZDI1NTE5AAAAIEJWsrzN8KKw+qVMZR2Rr2BcG+on9M5hk0UYUpoGcJG9\n");
    const QByteArray fingerprint =
        "5D:0C:8A:1E:77:92:3B:40:F1:A6:0D:2C:9E:84:B3:71:6A:05:DD:E2:4F:19:C8:30:7B:A4:56:E1:0F:93:2D:C7\n";
    QTest::newRow("certificate") << "RDP" << "certificate" << rdp_certificates_path()
                                 << "[db.internal]:2222 " + fingerprint << "[other.example]:3389 " + fingerprint;
}

void ProfileCommandsTest::forget_trust()
{
    QFETCH(QString, protocol);
    QFETCH(QString, thing);
    QFETCH(QString, path);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, other);
    MainWindow window;
    auto c = std::make_shared<Connection>("db", "db.internal");
    c->protocol = protocol;
    c->port = 2222;
    window.store().set_connections({c});
    QVERIFY(select(window, c));
    const auto forget = [&] {
        if (protocol == "SSH")
            window.profile_commands().forget_host_key();
        else
            window.profile_commands().forget_certificate();
    };
    QDir().mkpath(constants().DATA_DIR);
    // The other host's line comes first, so forgetting must remove only the matching last line.
    write_file_atomically(path, other + line);

    // The question says what it means; No keeps the trust.
    dialogs::script::no();
    forget();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& question = dialogs::script::asked().back();
    QCOMPARE(question.kind, dialogs::Kind::Question);
    QCOMPARE(question.parent, &window);
    QCOMPARE(question.title, QString("Tolvane Kestrune"));
    // The question names the host as "[db.internal]:2222" and the kind of trust being forgotten.
    QCOMPARE(question.text, QString("Forget the stored %1 of [db.internal]:2222?\n\nThe next connection will ask "
                                    "again whether to trust this server.").arg(thing));
    QCOMPARE(file_bytes(path), other + line);

    dialogs::script::yes();
    forget();
    QCOMPARE(file_bytes(path), other);
    QCOMPARE(window.statusBar()->currentMessage(), QString("Stored %1 forgotten").arg(thing));

    // Nothing left to forget: nothing is asked.
    forget();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    QCOMPARE(window.statusBar()->currentMessage(), QString("No stored %1 found").arg(thing));
    QCOMPARE(file_bytes(path), other);
}

void ProfileCommandsTest::failed_save_is_reported()
{
    MainWindow window;
    auto a = std::make_shared<Connection>("a", "h");
    window.store().set_connections({a});
    QDir().mkpath(test_environment().appdata());
    // A plain file at the data folder's path makes the duplicate's save fail.
    QFile blocker(constants().DATA_DIR);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(select(window, a));
    window.profile_commands().duplicate_selected();
    QCOMPARE(window.store().connections().size(), 2);  // the change stays in memory
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().front().kind, dialogs::Kind::Critical);
    QVERIFY(dialogs::script::asked().front().text.startsWith("Could not save the server profiles:\n"));
}

KESTRUNE_TEST_MAIN(ProfileCommandsTest)
#include "test_profile_commands.moc"
