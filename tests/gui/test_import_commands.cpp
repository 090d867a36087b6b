/*
 * Exercises the main window's Import servers command. Each slot writes OpenSSH config or .rdp
 * files into a temporary folder, queues scripted answers for the file and question dialogs, and
 * runs import_servers. It then checks the questions asked, the store's connections, the profile
 * file on disk, the list rows, the status bar and the hosts pinged. init builds a fresh window
 * holding one saved SSH server named old and records the profile file's bytes, which
 * expect_unchanged compares against after declined, cancelled or failed imports. cleanup ends the
 * script and destroys the window, then ping_in_place, then the folder, in reverse of their
 * creation.
 */
#include "common/constants.h"
#include "common/failure.h"
#include "health/health_monitor.h"
#include "health/health_thread.h"
#include "import/import_commands.h"
#include "import/import_files.h"
#include "profiles/profile_file.h"
#include "profiles/profile_store.h"
#include "server_list/server_list_panel.h"
#include "support/fake_ping.h"
#include "support/list_rows.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/background_work.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using dialogs::Kind;

namespace {

// Expected filter of the open-files dialog, entries separated by ";;" as Qt file dialogs use.
const QString FILTER = "OpenSSH config and Remote Desktop files (config *.conf *.rdp);;"
                       "Remote Desktop files (*.rdp);;All files (*)";

// Returns an empty array when the file cannot be opened, so comparing before and after also works
// when no profile file exists.
QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Creates the parent folders first; a failed check ends only this helper, not the calling slot.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Connection names in store order, so a whole list can be compared at once.
QStringList names(const ConnectionList& list)
{
    QStringList result;
    for (const ConnectionPtr& c : list)
        result << c->name;
    return result;
}

}  // namespace

class ImportCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void menu_entry_opens_the_file_dialog();
    void file_dialog_starts_at_the_ssh_config_data();
    void file_dialog_starts_at_the_ssh_config();
    void confirmed_import_adds_and_saves();
    void declining_changes_nothing();
    void cancelled_file_dialog_asks_nothing_more();
    void nothing_new_is_only_reported();
    void unreadable_file_stops_the_whole_import();
    void failed_save_is_reported_as_for_add();
    void jump_hosts_refer_to_saved_servers_and_left_out_options_are_counted();
    void rdp_sharing_waits_for_a_tick_data();
    void rdp_sharing_waits_for_a_tick();
    void long_reading_offers_cancel_data();
    void long_reading_offers_cancel();

private:
    // Absolute path of name inside this slot's temporary folder.
    QString path(const QString& name) const { return QDir(folder->path()).filePath(name); }
    // Writes a config with two hosts, one of them already present, and three .rdp files: one
    // new server, the same server again, and one without an address.
    QStringList write_import_files() const;
    // Holds after any import that must leave no trace: the store holds only existing, and the
    // profile file's bytes equal those recorded in init.
    void expect_unchanged() const;

    std::unique_ptr<QTemporaryDir> folder;
    // Installed through ping_in_place; hosts() lists the addresses pinged after an import.
    std::shared_ptr<FakePing> ping;
    std::unique_ptr<PingReplacement> ping_in_place;
    std::unique_ptr<MainWindow> window;
    // The one saved server; its host LocalHost is what "localhost" and "LOCALHOST" in import files
    // are matched against.
    ConnectionPtr existing;
    // Profile file bytes right after init's save, the baseline for expect_unchanged.
    QByteArray profile_file_before;
};

void ImportCommandsTest::init()
{
    test_environment().clear_data();
    folder = std::make_unique<QTemporaryDir>();
    ping = std::make_shared<FakePing>();
    ping_in_place = std::make_unique<PingReplacement>(ping);
    window = std::make_unique<MainWindow>();
    existing = std::make_shared<Connection>("old", "LocalHost");
    existing->protocol = "SSH";
    existing->port = 22;
    existing->username = "ops";
    window->store().set_connections({existing});
    // Saved and shown in the list so that the file, the store and the screen agree before any
    // import.
    window->store().save_connections();
    window->server_list().refresh_list();
    profile_file_before = read_bytes(constants().CONNECTIONS_FILE);
    // A sweep under way ends first, so that the import's own sweep is not dropped.
    QTRY_VERIFY_WITH_TIMEOUT(!window->health_monitor().probe() || !window->health_monitor().probe()->isRunning(),
                             30000);
    dialogs::script::begin();
}

void ImportCommandsTest::cleanup()
{
    dialogs::script::end();
    window.reset();
    ping_in_place.reset();
    folder.reset();
}

QStringList ImportCommandsTest::write_import_files() const
{
    // Host names differ only in case from the profile already present: still the same server.
    write_bytes(path("config"), "Host alpha\n  HostName 127.0.18.1\n  User ops\n"
                                "Host beta\n  HostName localhost\n  User ops\n"
                                "Host *\n  Port 22\nnot an option\n");
    write_bytes(path("desk.rdp"), "full address:s:127.0.18.3:3390\r\nusername:s:admin\r\n");
    // The upper-case extension still counts as an .rdp file, so this copy is one of the two
    // servers counted as already present.
    write_bytes(path("desk again.RDP"), "full address:s:127.0.18.3:3390\r\nusername:s:admin\r\n");
    write_bytes(path("blank.rdp"), "screen mode id:i:2\r\n");
    return {path("config"), path("desk.rdp"), path("desk again.RDP"), path("blank.rdp")};
}

void ImportCommandsTest::expect_unchanged() const
{
    QCOMPARE(window->store().connections(), ConnectionList{existing});
    QCOMPARE(read_bytes(constants().CONNECTIONS_FILE), profile_file_before);
}

void ImportCommandsTest::menu_entry_opens_the_file_dialog()
{
    window->show();
    // Queued before app_menu, which opens the menu and blocks in its own loop; the timer fires
    // inside that loop, finds the popup and triggers the import entry.
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions()) {
            if (action->text() == QString("Import servers…"))
                action->trigger();
        }
        // Closing the menu lets app_menu return so the checks below run.
        menu->close();
    });
    window->app_menu();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& asked = dialogs::script::asked().front();
    QCOMPARE(asked.kind, Kind::OpenFiles);
    QCOMPARE(asked.parent, window.get());
    QCOMPARE(asked.title, QString("Import servers"));
    QCOMPARE(asked.filter, FILTER);
}

void ImportCommandsTest::file_dialog_starts_at_the_ssh_config_data()
{
    QTest::addColumn<QStringList>("made");  // below the home folder; a trailing "/" makes a folder
    QTest::addColumn<QString>("start");
    // Start path is the config when it is a file, else the .ssh folder when it exists, else the
    // home folder, which an empty start stands for.
    QTest::newRow("config") << QStringList{".ssh/config"} << ".ssh/config";
    QTest::newRow("folder only") << QStringList{".ssh/"} << ".ssh";
    QTest::newRow("config is a folder") << QStringList{".ssh/config/"} << ".ssh";
    QTest::newRow("nothing") << QStringList{} << "";
}

void ImportCommandsTest::file_dialog_starts_at_the_ssh_config()
{
    QFETCH(QStringList, made);
    QFETCH(QString, start);
    if (QDir::homePath() != QDir(test_environment().home()).path())
        QSKIP("The home folder here is the account's profile, not HOME: the test cannot give the "
              "program one of its own.");
    const QDir home(test_environment().home());
    for (const QString& name : made) {
        if (name.endsWith('/'))
            QVERIFY(home.mkpath(name));
        else
            write_bytes(home.filePath(name), "Host x\n");
    }
    window->import_commands().import_servers();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    // The file dialog's starting path arrives in the request's text field.
    QCOMPARE(dialogs::script::asked().front().text, start.isEmpty() ? home.path() : home.filePath(start));
}

void ImportCommandsTest::confirmed_import_adds_and_saves()
{
    // Files for the file dialog, then Yes for the confirmation: two requests in all.
    dialogs::script::files(write_import_files());
    dialogs::script::yes();
    window->import_commands().import_servers();

    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    const dialogs::Request& confirm = dialogs::script::asked().back();
    QCOMPARE(confirm.kind, Kind::Question);
    QCOMPARE(confirm.parent, window.get());
    QCOMPARE(confirm.title, QString("Tolvane Kestrune"));
    // Worked from write_import_files: alpha and desk are added; beta (localhost equals LocalHost)
    // and "desk again" count as present; "not an option" is the one unreadable line; blank.rdp has
    // no address.
    QCOMPARE(confirm.text, QString("Add 2 servers to the group \u2018Imported\u2019?\n\n"
                                   "Skipped as already present: 2\n"
                                   "Unreadable lines skipped: 1\n"
                                   "Files without a server address: 1"));

    // New servers are appended after old, in file order.
    QCOMPARE(names(window->store().connections()), QStringList({"old", "alpha", "desk"}));
    const ConnectionPtr alpha = window->store().connections().at(1);
    const ConnectionPtr desk = window->store().connections().at(2);
    QCOMPARE(alpha->host, QString("127.0.18.1"));
    QCOMPARE(alpha->protocol, QString("SSH"));
    QCOMPARE(desk->protocol, QString("RDP"));
    QCOMPARE(desk->port, 3390);
    QCOMPARE(desk->username, QString("admin"));
    QCOMPARE(alpha->group, QString("Imported"));
    QCOMPARE(desk->group, QString("Imported"));
    // Each added profile gets a fresh id, distinct from the others and from the saved one.
    QVERIFY(alpha->id != desk->id && alpha->id != existing->id);

    // Reloading the file shows the import was saved in the same order and with the same ids.
    const LoadedProfiles saved = load_profile_file(constants().CONNECTIONS_FILE, QString());
    QCOMPARE(saved.connections.size(), 3);
    QCOMPARE(saved.connections.at(1)->id, alpha->id);
    QCOMPARE(saved.connections.at(2)->id, desk->id);
    QVERIFY(row_of(*window, alpha).isValid());
    QVERIFY(row_of(*window, desk).isValid());
    QCOMPARE(window->statusBar()->currentMessage(), QString("Imported 2 servers"));
    QTRY_VERIFY_WITH_TIMEOUT(ping->hosts().contains("127.0.18.3"), 30000);
    QVERIFY(ping->hosts().contains("127.0.18.1"));
}

void ImportCommandsTest::declining_changes_nothing()
{
    dialogs::script::files(write_import_files());
    dialogs::script::no();
    window->import_commands().import_servers();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    expect_unchanged();
    // "Ready" shows no import message was posted.
    QCOMPARE(window->statusBar()->currentMessage(), QString("Ready"));
}

void ImportCommandsTest::cancelled_file_dialog_asks_nothing_more()
{
    dialogs::script::cancel();
    window->import_commands().import_servers();
    // Cancelling the file dialog ends the command before any file is read or any question asked.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    expect_unchanged();
}

void ImportCommandsTest::nothing_new_is_only_reported()
{
    write_bytes(path("config"), "Host beta\n  HostName localhost\n  User ops\n");
    dialogs::script::file(path("config"));
    dialogs::script::ok();
    window->import_commands().import_servers();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    const dialogs::Request& report = dialogs::script::asked().back();
    // With nothing to add, an Information box replaces the question, which is why ok rather than
    // yes is queued; its text has no no-address line, like the jump-host question where no such
    // file is chosen.
    QCOMPARE(report.kind, Kind::Information);
    QCOMPARE(report.title, QString("Tolvane Kestrune"));
    QCOMPARE(report.text, QString("No new servers to import.\n\n"
                                  "Skipped as already present: 1\n"
                                  "Unreadable lines skipped: 0"));
    // The scripted ok was used up by this box.
    QCOMPARE(dialogs::script::pending(), 0);
    expect_unchanged();
}

void ImportCommandsTest::unreadable_file_stops_the_whole_import()
{
    QStringList files = write_import_files();
    // A path that does not exist, placed second among readable files.
    files.insert(1, path("gone.rdp"));
    dialogs::script::files(files);
    window->import_commands().import_servers();
    // Only the file dialog and the error: no question is asked, so none of the readable files'
    // servers are added.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    const dialogs::Request& report = dialogs::script::asked().back();
    QCOMPARE(report.kind, Kind::Critical);
    QCOMPARE(report.title, QString("Tolvane Kestrune"));
    // The path is shown with native separators; the reason after ": " comes from the system and
    // varies, hence startsWith.
    const QString expected = "Import failed:\nCould not read " + QDir::toNativeSeparators(path("gone.rdp"));
    QVERIFY2(report.text.startsWith(expected + ": "), qPrintable(report.text));
    expect_unchanged();
}

void ImportCommandsTest::failed_save_is_reported_as_for_add()
{
    write_bytes(path("one.rdp"), "full address:s:127.0.18.4\r\n");
    // A plain file where the data folder belongs makes the profile file impossible to write.
    QVERIFY(QDir(constants().DATA_DIR).removeRecursively());
    write_bytes(constants().DATA_DIR, "in the way");
    dialogs::script::file(path("one.rdp"));
    dialogs::script::yes();
    window->import_commands().import_servers();
    // File dialog, question, then the save error: three requests.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(3));
    const QString question = dialogs::script::asked().at(1).text;
    // Singular "server" for a count of 1.
    QVERIFY2(question.startsWith("Add 1 server to the group \u2018Imported\u2019?\n\n"), qPrintable(question));
    const dialogs::Request& report = dialogs::script::asked().back();
    QCOMPARE(report.kind, Kind::Critical);
    QVERIFY2(report.text.startsWith("Could not save the server profiles:\n"), qPrintable(report.text));
    // As after Add, the profile stays in memory and on screen.
    QCOMPARE(names(window->store().connections()), QStringList({"old", "one"}));
    QVERIFY(row_of(*window, window->store().connections().last()).isValid());
    // No "Imported" message when the save fails.
    QCOMPARE(window->statusBar()->currentMessage(), QString("Ready"));
}

void ImportCommandsTest::jump_hosts_refer_to_saved_servers_and_left_out_options_are_counted()
{
    // gw is the server saved as "old"; inner goes through it, and two hosts use proxies that are
    // never run.
    write_bytes(path("config"), "Host gw\n HostName LOCALHOST\n User ops\n"
                                "Host inner\n HostName 127.0.18.9\n ProxyJump gw\n"
                                " LocalForward 15432 db:5432\n"
                                "Host legacy\n HostName 127.0.18.10\n ProxyCommand nc %h %p\n"
                                "Host legacy2\n HostName 127.0.18.11\n ProxyCommand connect %h %p\n");
    dialogs::script::file(path("config"));
    dialogs::script::yes();
    window->import_commands().import_servers();
    // Add 3 counts inner, legacy and legacy2; gw matches old (LOCALHOST against LocalHost) and is
    // skipped; both ProxyCommand lines are counted as not imported while their servers are still
    // added.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    QCOMPARE(dialogs::script::asked().back().text,
             QString("Add 3 servers to the group \u2018Imported\u2019?\n\n"
                     "Skipped as already present: 1\n"
                     "Unreadable lines skipped: 0\n"
                     "Not imported: ProxyCommand (other than ssh -W) on 2 servers"));
    QCOMPARE(names(window->store().connections()), QStringList({"old", "inner", "legacy", "legacy2"}));
    const LoadedProfiles saved = load_profile_file(constants().CONNECTIONS_FILE, QString());
    const ConnectionPtr inner = saved.connections.at(1);
    // ProxyJump gw resolves to the id of the saved server gw matched, not to a new profile.
    QCOMPARE(inner->jump_hosts, QStringList{existing->id});
    // "LocalForward 15432 db:5432" becomes one local tunnel with that line's ports and host.
    const TunnelList tunnels{Tunnel{Tunnel::Kind::local, true, "", 15432, "db", 5432}};
    QCOMPARE(inner->tunnels, tunnels);
    // With no key given in the config, authentication is set to the agent and default keys.
    QCOMPARE(inner->ssh_auth, QString("Agent / default keys"));
    // legacy's ProxyCommand leaves it with no jump hosts.
    QVERIFY(saved.connections.at(2)->jump_hosts.isEmpty());
}

void ImportCommandsTest::rdp_sharing_waits_for_a_tick_data()
{
    QTest::addColumn<bool>("second_present");  // the server of win-02.rdp is in the list already
    QTest::addColumn<QList<bool>>("ticks");      // empty: the user says No
    QTest::addColumn<QStringList>("choices");
    // Per added .rdp profile: drives, printers, clipboard, gateway.
    QTest::addColumn<QStringList>("sharing");

    // Only files that ask for sharing get a choice line; plain.rdp sets clipboard to 0 and asks
    // nothing, so it never appears in choices.
    const QString first = "win-01.rdp asks to share: your drives, printers; gateway gw.example.com";
    const QString second = "win-02.rdp asks to share: your clipboard";
    // "-" for drives, printers and clipboard, and an empty gateway: nothing allowed.
    const QString nothing = "-,-,-,";
    QTest::newRow("nothing ticked") << false << QList<bool>{false, false} << QStringList{first, second}
                                    << QStringList{nothing, nothing, nothing};
    QTest::newRow("first ticked") << false << QList<bool>{true, false} << QStringList{first, second}
                                  << QStringList{"drives,printers,-,gw.example.com", nothing, nothing};
    QTest::newRow("second ticked") << false << QList<bool>{false, true} << QStringList{first, second}
                                   << QStringList{nothing, "-,-,clipboard,", nothing};
    QTest::newRow("both ticked") << false << QList<bool>{true, true} << QStringList{first, second}
                                 << QStringList{"drives,printers,-,gw.example.com", "-,-,clipboard,", nothing};
    QTest::newRow("answered No") << false << QList<bool>{} << QStringList{first, second} << QStringList{};
    // win-02 is already present, so it is skipped and offers no choice; the added win-01 and
    // plain.rdp give the two sharing entries.
    QTest::newRow("present server asks nothing") << true << QList<bool>{true} << QStringList{first}
                                                 << QStringList{"drives,printers,-,gw.example.com", nothing};
}

void ImportCommandsTest::rdp_sharing_waits_for_a_tick()
{
    QFETCH(bool, second_present);
    QFETCH(QList<bool>, ticks);
    QFETCH(QStringList, choices);
    QFETCH(QStringList, sharing);
    if (second_present) {
        auto present = std::make_shared<Connection>("win-02", "127.0.18.6");
        present->protocol = "RDP";
        present->port = 3389;
        window->store().append(present);
    }
    const QList<ConnectionPtr> before = window->store().connections();
    write_bytes(path("win-01.rdp"), "full address:s:127.0.18.5\r\ndrivestoredirect:s:*\r\n"
                                    "redirectprinters:i:1\r\nredirectclipboard:i:0\r\n"
                                    "gatewayhostname:s:gw.example.com\r\ngatewayusagemethod:i:1\r\n");
    write_bytes(path("win-02.rdp"), "full address:s:127.0.18.6\r\nredirectclipboard:i:1\r\n");
    write_bytes(path("plain.rdp"), "full address:s:127.0.18.7\r\nredirectclipboard:i:0\r\n");
    dialogs::script::files({path("win-01.rdp"), path("win-02.rdp"), path("plain.rdp")});
    // An empty ticks list stands for answering No; otherwise one tick per choice line, in order.
    if (ticks.isEmpty())
        dialogs::script::no();
    else
        dialogs::script::ticks(ticks);
    window->import_commands().import_servers();

    // The sharing choices are part of the single confirmation, not a separate question.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
    const dialogs::Request& confirm = dialogs::script::asked().back();
    QCOMPARE(confirm.kind, Kind::QuestionWithChoices);
    QCOMPARE(confirm.parent, window.get());
    QCOMPARE(confirm.title, QString("Tolvane Kestrune"));
    QCOMPARE(confirm.choices, choices);
    QVERIFY2(confirm.text.endsWith("Some files ask for more than a connection. Tick what to allow; the rest "
                                   "is left off:"),
             qPrintable(confirm.text));
    // All three files count unless win-02 is present, which leaves 2.
    QVERIFY2(confirm.text.startsWith(QString("Add %1 servers").arg(second_present ? 2 : 3)), qPrintable(confirm.text));

    const ConnectionList now = window->store().connections();
    // Answering No adds nothing, so sharing is empty and the sizes still match.
    QCOMPARE(now.size(), before.size() + sharing.size());
    const ConnectionList saved = load_profile_file(constants().CONNECTIONS_FILE, QString()).connections;
    for (int i = 0; i < sharing.size(); ++i) {
        // Each new profile is checked in memory and as reloaded from disk; saved.value gives null
        // past the end, which QVERIFY(c) catches. Unticked files stay off even where the file
        // turns an option on.
        for (const ConnectionPtr& c : {now.at(before.size() + i), saved.value(before.size() + i)}) {
            QVERIFY(c);
            const QString shown = QString("%1,%2,%3,%4")
                                      .arg(c->drives ? "drives" : "-", c->printers ? "printers" : "-",
                                           c->clipboard ? "clipboard" : "-", c->gateway);
            QCOMPARE(shown, sharing.at(i));
        }
    }
}

void ImportCommandsTest::long_reading_offers_cancel_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("cancelled") << true;
    QTest::newRow("ends by itself") << false;
}

void ImportCommandsTest::long_reading_offers_cancel()
{
    QFETCH(bool, cancel);
    write_bytes(path("slow.rdp"), "full address:s:127.0.18.8\r\n");
    // A reader that lasts until the dialog is up (then ends, or waits for Cancel), within a bound.
    std::atomic<bool> dialog_seen{false};
    std::atomic<bool> on_gui_thread{true};
    std::atomic<bool> saw_cancel{false};
    // Replaces the reading step the import runs; the lambda receives the chosen paths and the
    // cancel flag.
    window->import_commands().set_reader([&](const QStringList& paths, const std::atomic<bool>& flag) {
        // Records whether reading runs off the GUI thread; the check below expects it to.
        on_gui_thread = QThread::currentThread() == qApp->thread();
        // At most 6000 × 10 ms = 60 s; it ends early when the flag is set or, when not cancelling,
        // once the dialog has been seen.
        for (int i = 0; i < 6000 && !flag && !(dialog_seen && !cancel); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        saw_cancel = flag.load();
        // Throwing Failure with IMPORT_CANCELLED reports the cancel; the command then posts
        // "Import cancelled" and asks nothing more.
        if (flag)
            throw Failure(IMPORT_CANCELLED);
        return read_import_files(paths, OpensshContext{}, flag);
    });
    QString dialog_text;
    QString dialog_title;
    QWidget* dialog_parent = nullptr;
    int gui_turns = 0;
    // Ticks every 20 ms on the GUI thread while import_servers waits, so each tick proves the
    // event loop kept turning during reading.
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        ++gui_turns;
        if (dialog_seen)
            return;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            // Only the visible background-work dialog, found by its object name.
            if (!dialog || dialog->objectName() != BACKGROUND_WORK_DIALOG || !dialog->isVisible())
                continue;
            dialog_title = dialog->windowTitle();
            dialog_parent = dialog->parentWidget();
            // findChild returns the first QLabel in the dialog, the one holding the progress text.
            dialog_text = dialog->findChild<QLabel*>()->text();
            dialog_seen = true;
            // The click sets the flag that the reader's loop watches, as saw_cancel confirms
            // below.
            if (cancel)
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        }
    });
    poll.start(20);
    dialogs::script::file(path("slow.rdp"));
    dialogs::script::yes();
    window->import_commands().import_servers();
    poll.stop();

    QVERIFY(!on_gui_thread);
    QVERIFY(dialog_seen);
    // More than one tick means the GUI kept handling events while the reader slept.
    QVERIFY(gui_turns > 1);
    QCOMPARE(dialog_title, QString("Import servers"));
    QCOMPARE(dialog_parent, window.get());
    QCOMPARE(dialog_text, QString("Reading the chosen files…"));
    QCOMPARE(saw_cancel.load(), cancel);
    if (cancel) {
        // Cancelled: only the file dialog was asked, and the confirmation never came.
        QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
        QCOMPARE(window->statusBar()->currentMessage(), QString("Import cancelled"));
        expect_unchanged();
    } else {
        // Ended by itself: file dialog plus confirmation, and slow is added after old.
        QCOMPARE(dialogs::script::asked().size(), std::size_t(2));
        QCOMPARE(names(window->store().connections()), QStringList({"old", "slow"}));
    }
}

KESTRUNE_TEST_MAIN(ImportCommandsTest)
#include "test_import_commands.moc"
