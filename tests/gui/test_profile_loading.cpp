/*
 * Tests ProfileStore reading the profile file on a thread, switched on through
 * ProfileFileSource::read_in_background, against reading it at once. While loading, the store
 * holds an empty list, gives the loading text as its read-only reason, refuses every write and
 * leaves the file untouched. The list then arrives through the event loop, signalled by
 * list_replaced. After that, what the store shows and what its first save leaves must match the
 * synchronous read, including for damaged, non-UTF-8, legacy-only and missing files. The last test
 * drives MainWindow in background mode: its refused commands, a search typed before arrival, and a
 * health probe that starts only with the list.
 */
#include "backup/backup_commands.h"
#include "common/constants.h"
#include "common/failure.h"
#include "health/health_monitor.h"
#include "editing/profile_commands.h"
#include "import/import_commands.h"
#include "profiles/profile_file.h"
#include "profiles/profile_file_source.h"
#include "profiles/profile_store.h"
#include "server_list/server_list_model.h"
#include "server_list/server_list_panel.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>

namespace {

// The reason given for every refusal while loading, and the text shown in the window meanwhile.
const QString LOADING = "Loading the server list…";

ConnectionList many_profiles(int count)
{
    ConnectionList profiles;
    for (int i = 0; i < count; ++i) {
        // Names are padded to four digits, for example i=7 gives "server-0007". The third octet
        // steps every 250 profiles, so the last octet stays within 1..250; for example i=251 gives
        // 127.1.1.2.
        auto c = std::make_shared<Connection>(QString("server-%1").arg(i, 4, 10, QChar('0')),
                                              QString("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1));
        c->group = QString("Group %1").arg(i % 12);
        // Every third profile, starting at i=0, is SSH, so both protocols appear in the file.
        c->protocol = i % 3 ? "RDP" : "SSH";
        c->notes = "rack " + QString::number(i % 17);
        profiles.append(c);
    }
    return profiles;
}

// A store of the data folder's profile file that reads it on a thread.
std::unique_ptr<ProfileStore> store_reading_in_background()
{
    auto store = std::make_unique<ProfileStore>(constants().CONNECTIONS_FILE, constants().OLD_DATA);
    // The background read must be switched on before load_connections, which each caller runs
    // next.
    qobject_cast<ProfileFileSource*>(&store->source())->read_in_background();
    return store;
}

bool wait_for_list(ProfileStore& store)
{
    QSignalSpy arrived(&store, &ProfileStore::list_replaced);
    // A store that is not loading, such as one that read at once, passes without waiting.
    // Otherwise this waits up to 30 s for list_replaced and then requires loading to have ended.
    return store.loading() ? arrived.wait(30000) && !store.loading() : true;
}

}  // namespace

// The profile file read on a thread while the window paints: the list arrives whole and the same
// as read at once, and nothing writes the file before it has.
class ProfileLoadingTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        test_environment().clear_data();
        dialogs::script::begin();
    }
    void cleanup() { dialogs::script::end(); }

    void list_arrives_as_read_at_once();
    void store_ends_while_loading();
    void nothing_is_written_while_loading_data();
    void nothing_is_written_while_loading();
    void unreadable_or_missing_file_as_read_at_once_data();
    void unreadable_or_missing_file_as_read_at_once();
    void renewed_ids_are_saved_when_the_list_arrives();
    void window_fills_its_list_when_it_arrives();
};

void ProfileLoadingTest::list_arrives_as_read_at_once()
{
    put_file_content(constants().CONNECTIONS_FILE, profile_file_bytes(many_profiles(2000)));
    ProfileStore at_once(constants().CONNECTIONS_FILE, constants().OLD_DATA);
    at_once.load_connections();
    QCOMPARE(at_once.connections().size(), 2000);

    const std::unique_ptr<ProfileStore> store = store_reading_in_background();
    QSignalSpy state(store.get(), &ProfileStore::source_state_changed);
    store->load_connections();
    // Straight after load_connections nothing has arrived yet: the list is empty and the single
    // state change so far is entering loading.
    QVERIFY(store->connections().isEmpty());
    QVERIFY(store->loading());
    QCOMPARE(store->read_only_reason(), LOADING);
    QCOMPARE(state.size(), 1);
    QVERIFY(wait_for_list(*store));
    // Arrival makes the second state change and clears the read-only reason.
    QCOMPARE(state.size(), 2);
    QVERIFY(store->read_only_reason().isEmpty());
    // Comparing serialisations checks every field of all 2000 profiles against the synchronous
    // read.
    QCOMPARE(profile_file_bytes(store->connections()), profile_file_bytes(at_once.connections()));
}

void ProfileLoadingTest::store_ends_while_loading()
{
    const QByteArray bytes = profile_file_bytes(many_profiles(2000));
    put_file_content(constants().CONNECTIONS_FILE, bytes);
    {
        // The store is destroyed while its thread may still be reading.
        const std::unique_ptr<ProfileStore> store = store_reading_in_background();
        store->load_connections();
        QVERIFY(store->loading());
    }
    // The finished read finds no source to hand its list to.
    QCoreApplication::processEvents();
    // Destroying the store mid-read wrote nothing to the file.
    QCOMPARE(file_content(constants().CONNECTIONS_FILE), bytes);
}

void ProfileLoadingTest::nothing_is_written_while_loading_data()
{
    QTest::addColumn<QString>("attempt");
    // One row for each path that could write the list: three return false, two throw Failure, and
    // one reports through save_failed.
    for (const char* attempt : {"add", "edit", "delete", "restore", "save whole", "save or report"})
        QTest::newRow(attempt) << attempt;
}

void ProfileLoadingTest::nothing_is_written_while_loading()
{
    QFETCH(QString, attempt);
    const QByteArray bytes = profile_file_bytes(many_profiles(2000));
    put_file_content(constants().CONNECTIONS_FILE, bytes);
    const std::unique_ptr<ProfileStore> store = store_reading_in_background();
    QSignalSpy failed(store.get(), &ProfileStore::save_failed);
    store->load_connections();
    // The list arrives through the event loop, which none of these reaches: each meets the
    // store still loading, however fast the thread was.
    const ConnectionPtr stranger = std::make_shared<Connection>("stranger", "h");
    if (attempt == "add") {
        QVERIFY(!store->add_profiles({stranger}));
    } else if (attempt == "edit") {
        QVERIFY(!store->update_profile(stranger, std::make_shared<Connection>("x", "h"), 0));
    } else if (attempt == "delete") {
        QVERIFY(!store->delete_profile(stranger));
    } else if (attempt == "restore") {
        QVERIFY_EXCEPTION_THROWN(store->replace_all({stranger}), Failure);
    } else if (attempt == "save whole") {
        store->append(stranger);
        QVERIFY_EXCEPTION_THROWN(store->save_connections(), Failure);
    } else {
        store->append(stranger);
        // Instead of throwing, this returns false and emits save_failed, whose first argument is
        // the loading reason.
        QVERIFY(!store->save_connections_or_report());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.front().front().toString(), LOADING);
    }
    QVERIFY(store->loading());
    QCOMPARE(file_content(constants().CONNECTIONS_FILE), bytes);
    QVERIFY(wait_for_list(*store));
    // The appended stranger is gone, because the arriving list replaces what was held in memory.
    QCOMPARE(profile_file_bytes(store->connections()), bytes);
    QCOMPARE(file_content(constants().CONNECTIONS_FILE), bytes);
    // No refused write left a temporary or backup file behind.
    QCOMPARE(QDir(constants().DATA_DIR).entryList(QDir::Files), QStringList{"connections.json"});
}

void ProfileLoadingTest::unreadable_or_missing_file_as_read_at_once_data()
{
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("legacy");
    // A null array means the file is not written at all, which differs from an empty file.
    const QByteArray none;
    const QByteArray two = profile_file_bytes(many_profiles(2));
    // Cut-off JSON in the current file, with no legacy file beside it.
    QTest::newRow("damaged") << QByteArray("[{\"name\": \"lost?\", ") << none;
    // The byte inside the name is not valid UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("[{\"name\": \"\xff\"}]") << none;
    QTest::newRow("legacy only") << none << two;
    // A JSON object where the current file should hold an array, with a valid legacy file beside
    // it.
    QTest::newRow("damaged beside legacy") << QByteArray("{}") << two;
    QTest::newRow("none") << none << none;
}

void ProfileLoadingTest::unreadable_or_missing_file_as_read_at_once()
{
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, legacy);
    // Each way of reading, from the same files: what it shows, and what its first save leaves.
    QList<QStringList> left;
    QList<QByteArray> shown;
    // The same files are read once at once and once in the background, and the two outcomes are
    // compared at the end.
    for (const bool background : {false, true}) {
        // Clearing the data between passes keeps the first pass's save from feeding the second
        // pass.
        test_environment().clear_data();
        if (!current.isNull())
            put_file_content(constants().CONNECTIONS_FILE, current);
        if (!legacy.isNull())
            put_file_content(constants().OLD_DATA, legacy);
        const std::unique_ptr<ProfileStore> store =
            background ? store_reading_in_background()
                       : std::make_unique<ProfileStore>(constants().CONNECTIONS_FILE, constants().OLD_DATA);
        QSignalSpy status(store.get(), &ProfileStore::status_message);
        store->load_connections();
        QCOMPARE(store->loading(), background);
        QVERIFY(wait_for_list(*store));
        shown << profile_file_bytes(store->connections());
        store->append(std::make_shared<Connection>("new", "h"));
        QVERIFY(store->save_connections_or_report());
        QStringList files = QDir(constants().DATA_DIR).entryList({"connections.json*"}, QDir::Files);
        for (QString& file : files)
            file.replace(QRegularExpression("damaged-.*"), "damaged-");
        left << files;
        const bool kept = files.contains("connections.json.damaged-");
        // A damaged copy is kept only when a current file was written and differs from the legacy
        // one, which holds here for the damaged, not UTF-8 and damaged beside legacy rows.
        QCOMPARE(kept, !current.isNull() && current != legacy);
        if (kept) {
            const QStringList damaged = QDir(constants().DATA_DIR).entryList({"connections.json.damaged-*"});
            QCOMPARE(file_content(QDir(constants().DATA_DIR).filePath(damaged.front())), current);
            QVERIFY(!status.isEmpty());
            // The status message names the copy that the damaged file was moved to.
            QVERIFY(status.back().front().toString().contains(damaged.front()));
        }
    }
    QCOMPARE(shown[1], shown[0]);
    QCOMPARE(left[1], left[0]);
}

void ProfileLoadingTest::renewed_ids_are_saved_when_the_list_arrives()
{
    ConnectionList profiles = many_profiles(3);
    // The third profile takes the first profile's id, so only the third should be renewed.
    profiles[2]->id = profiles[0]->id;
    put_file_content(constants().CONNECTIONS_FILE, profile_file_bytes(profiles));
    const std::unique_ptr<ProfileStore> store = store_reading_in_background();
    QSignalSpy status(store.get(), &ProfileStore::status_message);
    store->load_connections();
    QVERIFY(wait_for_list(*store));
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.front().front().toString(), QString("Renewed 1 repeated or empty profile id"));
    QCOMPARE(store->connections()[0]->id, profiles[0]->id);
    QVERIFY(store->connections()[2]->id != profiles[0]->id);
    // The renewed list is written as soon as it arrives, not at a later save.
    QCOMPARE(file_content(constants().CONNECTIONS_FILE), profile_file_bytes(store->connections()));
}

void ProfileLoadingTest::window_fills_its_list_when_it_arrives()
{
    const QByteArray bytes = profile_file_bytes(many_profiles(2000));
    put_file_content(constants().CONNECTIONS_FILE, bytes);
    MainWindow window(MainWindow::ProfileLoading::in_background);
    QVERIFY(window.store().loading());
    QCOMPARE(window.server_list().list()->model()->rowCount(), 0);
    QCOMPARE(window.statusBar()->currentMessage(), LOADING);
    QVERIFY(!window.add_button().isEnabled());
    QCOMPARE(window.add_button().toolTip(), LOADING);
    // No health probe runs until there is a list to probe.
    QVERIFY(window.health_monitor().probe() == nullptr);
    auto* summary = window.findChild<QLabel*>("summary");
    QVERIFY(summary);
    QCOMPARE(summary->text(), LOADING);

    // The commands that write or export the list are refused with the reason, and ask nothing else.
    window.backup_commands().export_backup();
    window.backup_commands().restore_backup();
    window.import_commands().import_servers();
    window.profile_commands().add_connection();
    window.profile_commands().save_as_server(Connection("quick", "127.0.0.1"));
    const std::vector<dialogs::Request>& asked = dialogs::script::asked();
    // Each of the five commands makes exactly one request, and it carries the loading reason.
    QCOMPARE(int(asked.size()), 5);
    for (const dialogs::Request& request : asked)
        QCOMPARE(request.text, LOADING);

    // A search typed while loading applies to the list that arrives.
    window.show();
    // The search is typed before arrival and must still filter the list that arrives later.
    window.server_list().search()->setText("server-01");
    QVERIFY(wait_for_list(window.store()));
    QCOMPARE(window.store().connections().size(), 2000);
    // Waits for the list panel's deferred refresh to finish before the rows are read.
    QTRY_VERIFY(!window.server_list().refresh_pending());
    const ServerListModel& model = window.server_list().model();
    int shown = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        // Rows that hold no profile return null and are skipped.
        if (const ConnectionPtr* profile = model.profile_at(row)) {
            QVERIFY((*profile)->name.startsWith("server-01"));
            ++shown;
        }
    }
    // Only server-0100 to server-0199 begin with "server-01", which gives 100 rows.
    QCOMPARE(shown, 100);
    QCOMPARE(window.statusBar()->currentMessage(), QString("Ready"));
    QVERIFY(summary->text().endsWith("2000 servers"));
    QVERIFY(window.add_button().isEnabled());
    QVERIFY(window.health_monitor().probe() != nullptr);
    window.health_monitor().stop_health(60000);
    // Loading, searching and starting the health monitor left the file exactly as it was written.
    QCOMPARE(file_content(constants().CONNECTIONS_FILE), bytes);
}

KESTRUNE_TEST_MAIN(ProfileLoadingTest)
#include "test_profile_loading.moc"
