// Two colleagues on one shared list against a real PostgreSQL server: what one adds, edits and
// deletes the other sees without reloading the list; an edit that meets a colleague's change is
// not saved over it; with the server stopped the list stays, read-only, from the copy, and after
// the server is back every change made meanwhile is caught up; a role that may only read sees the
// list read-only; a host that would not pass an import never reaches ping.
#include "health/health_monitor.h"
#include "health/health_thread.h"
#include "profiles/shared_list_source.h"
#include "support/fake_ping.h"
#include "support/pg_server_fixture.h"
#include "support/shared_list_colleague.h"
#include "support/test_environment.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Drives each scenario with one or more SharedListColleague clients, each giving a store and a
// source on one role's URL. It checks what their stores hold and, through the fixture's SQL, what
// the profiles rows hold. initTestCase starts the server and lets the owner's client go live
// before roles are granted. init clears local data, starts the server again and marks every row
// deleted, so each test begins on an empty visible list. Waits poll for up to WAIT_MS, or for a
// multiple of the source's last retry interval when a client must reconnect.
constexpr int WAIT_MS = 15000;

// The owner role's URL and password, used by most clients here; other roles take theirs straight
// from the fixture.
QString owner_url(const PgServerFixture& server) { return server.url(PgServerFixture::OWNER); }
QString owner_password() { return PgServerFixture::password(PgServerFixture::OWNER); }

}  // namespace

// Every slot runs against the one server the fixture holds for the whole class. A `_data` slot
// feeds its namesake one row per case, and Qt runs init before each case.
class SharedListLiveTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void a_colleague_sees_each_change_without_a_reload();
    void an_edit_over_a_colleagues_change_is_a_conflict_data();
    void an_edit_over_a_colleagues_change_is_a_conflict();
    void a_stopped_server_leaves_the_copy_read_only_and_the_return_catches_up();
    void the_copy_is_shown_at_a_start_without_the_server();
    void a_role_that_may_only_read_sees_the_list_read_only();
    void a_hostile_host_never_reaches_ping_or_a_session();

private:
    void empty_the_list();

    PgServerFixture server_;
};

void SharedListLiveTest::initTestCase()
{
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    SharedListColleague owner(owner_url(server_), owner_password());
    // The owner's client goes live before grant_roles, so the tables that an empty database gets
    // from its first client already exist when the editor and reader roles get their rights.
    QTRY_VERIFY_WITH_TIMEOUT(owner.live(), WAIT_MS);
    QVERIFY2(server_.grant_roles(), qPrintable(server_.error()));
}

void SharedListLiveTest::init()
{
    test_environment().clear_data();
    // The server is started before every test because several tests stop it.
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    // Rows are marked deleted rather than removed, so each test starts with an empty visible list
    // while old rows keep their revisions.
    QVERIFY2(server_.exec("UPDATE kestrune.profiles SET deleted = true WHERE NOT deleted"), qPrintable(server_.error()));
}

void SharedListLiveTest::a_colleague_sees_each_change_without_a_reload()
{
    // Alice writes as the editor role and Bob watches as the owner, so the author stamp Bob sees
    // can be told apart from his own role.
    SharedListColleague alice(server_.url(PgServerFixture::EDITOR), PgServerFixture::password(PgServerFixture::EDITOR));
    SharedListColleague bob(owner_url(server_), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(alice.live() && bob.live(), WAIT_MS);
    // Counts whole-list replacements on Bob's side. The final check expects none, so every change
    // below must reach him as single rows.
    QSignalSpy whole_lists(&bob.store(), &ProfileStore::list_replaced);

    const auto web = std::make_shared<Connection>("web", "127.0.0.1");
    const auto mail = std::make_shared<Connection>("mail", "127.0.0.2");
    QVERIFY(alice.store().add_profiles({web, mail}));
    QTRY_COMPARE_WITH_TIMEOUT(bob.names(), QStringList({"web", "mail"}), WAIT_MS);

    // A copy of the stored profile is edited, which leaves the store's object untouched. The
    // revision passed is the one the edit starts from, and the store sets it against the row's.
    auto renamed = std::make_shared<Connection>(*alice.store().find(web->id));
    renamed->name = "www";
    QVERIFY(alice.store().update_profile(alice.store().find(web->id), renamed, alice.store().revision_of(web->id)));
    QTRY_COMPARE_WITH_TIMEOUT(bob.names(), QStringList({"www", "mail"}), WAIT_MS);
    QCOMPARE(bob.store().find(web->id)->host, QString("127.0.0.1"));
    // The stamp names the editor role, the role Alice writes as.
    QCOMPARE(bob.source().stamp_of(web->id).updated_by, QString(PgServerFixture::EDITOR));

    QVERIFY(alice.store().delete_profile(alice.store().find(mail->id)));
    QTRY_COMPARE_WITH_TIMEOUT(bob.names(), QStringList({"www"}), WAIT_MS);
    // Each change came as the rows it touched, never as a whole new list.
    QCOMPARE(whole_lists.count(), 0);
}

void SharedListLiveTest::an_edit_over_a_colleagues_change_is_a_conflict_data()
{
    QTest::addColumn<bool>("deleted");
    // Four cases: a change or a deletion by the colleague, each either already received by this
    // client when it saves or not.
    QTest::addColumn<bool>("seen_before_saving");
    // Seen before saving: the colleague's change reached this list while the editor was open.
    // Not seen: both saves raced, and the database refused the second.
    QTest::newRow("changed, seen") << false << true;
    QTest::newRow("changed, raced") << false << false;
    QTest::newRow("deleted, seen") << true << true;
    QTest::newRow("deleted, raced") << true << false;
}

void SharedListLiveTest::an_edit_over_a_colleagues_change_is_a_conflict()
{
    QFETCH(bool, deleted);
    QFETCH(bool, seen_before_saving);
    SharedListColleague me(owner_url(server_), owner_password());
    SharedListColleague them(server_.url(PgServerFixture::EDITOR), PgServerFixture::password(PgServerFixture::EDITOR));
    QTRY_VERIFY_WITH_TIMEOUT(me.live() && them.live(), WAIT_MS);
    const auto db = std::make_shared<Connection>("db", "127.0.1.1");
    QVERIFY(me.store().add_profiles({db}));
    // Both conditions are needed. The colleague must hold the row to change it, and a revision
    // above zero shows that this client has a server revision to open the editor at.
    QTRY_VERIFY_WITH_TIMEOUT(them.store().find(db->id) && me.store().revision_of(db->id) > 0, WAIT_MS);

    // The editor opens at this revision.
    const ConnectionPtr opened = me.store().find(db->id);
    const qint64 opened_at = me.store().revision_of(db->id);
    if (deleted) {
        QVERIFY(them.store().delete_profile(them.store().find(db->id)));
    } else {
        auto theirs = std::make_shared<Connection>(*them.store().find(db->id));
        theirs->port = 3390;
        QVERIFY(them.store().update_profile(them.store().find(db->id), theirs, them.store().revision_of(db->id)));
    }
    // Waits on the database itself rather than on either store, so the colleague's write is
    // committed before this client saves, whether or not it has heard of it yet.
    QTRY_VERIFY_WITH_TIMEOUT(server_.value("SELECT revision FROM kestrune.profiles WHERE id = $1", QStringList{db->id}).toLongLong()
                                 > opened_at,
                             WAIT_MS);
    // Only the seen cases wait for the news. In the raced cases the save may go out with the old
    // revision before the notification lands, and either way exactly one conflict must follow.
    if (seen_before_saving)
        QTRY_VERIFY_WITH_TIMEOUT(me.store().revision_of(db->id) > opened_at, WAIT_MS);

    // The spy is made just before the save, so its count covers this save alone.
    QSignalSpy conflicts(&me.store(), &ProfileStore::conflict);
    auto mine = std::make_shared<Connection>(*opened);
    mine->host = "127.0.1.99";
    mine->notes = "moved";
    // The return value is not checked. The conflict comes through the signal, possibly after a
    // round trip to the database, hence the polled count.
    me.store().update_profile(opened, mine, opened_at);
    QTRY_COMPARE_WITH_TIMEOUT(conflicts.count(), 1, WAIT_MS);
    // The first argument of the first emission.
    const auto conflict = conflicts.front().front().value<ProfileConflict>();
    // Nothing of the edit is lost: the conflict carries all of it.
    QCOMPARE(conflict.mine->host, QString("127.0.1.99"));
    QCOMPARE(conflict.mine->notes, QString("moved"));
    // base is the profile as it was opened, so its host is still the original 127.0.1.1. A null
    // base would compare as an empty string and fail.
    QCOMPARE(conflict.base ? conflict.base->host : QString(), QString("127.0.1.1"));
    QCOMPARE(conflict.stamp.updated_by, QString(PgServerFixture::EDITOR));
    // theirs is null exactly in the deletion cases; otherwise it carries the colleague's port
    // 3390.
    QCOMPARE(conflict.theirs == nullptr, deleted);
    if (!deleted)
        QCOMPARE(conflict.theirs->port, 3390);
    // And nothing of theirs was overwritten.
    const QString row = " FROM kestrune.profiles WHERE id = $1";
    QCOMPARE(server_.value("SELECT host" + row, QStringList{db->id}), QString("127.0.1.1"));
    // The fixture returns a boolean column in PostgreSQL's text form, 't' or 'f'.
    QCOMPARE(server_.value("SELECT deleted" + row, QStringList{db->id}), QString(deleted ? "t" : "f"));
    // This client's store follows the colleague: after a deletion the row is gone, and after a
    // change it carries port 3390.
    QTRY_COMPARE_WITH_TIMEOUT(me.store().find(db->id) == nullptr, deleted, WAIT_MS);
    if (!deleted)
        QTRY_COMPARE_WITH_TIMEOUT(me.store().find(db->id)->port, 3390, WAIT_MS);

    // Overwrite with mine: saved on top of the revision the conflict showed.
    if (deleted)
        QVERIFY(me.store().add_profiles({conflict.mine}));
    else
        QVERIFY(me.store().update_profile(conflict.theirs, conflict.mine, conflict.stamp.revision));
    // Concatenating a boolean gives 'true' or 'false', unlike the plain column read above. Here
    // 'false' shows that a deleted row came back when the same id was added again.
    QTRY_COMPARE_WITH_TIMEOUT(server_.value("SELECT host || ' ' || deleted" + row, QStringList{db->id}),
                              QString("127.0.1.99 false"), WAIT_MS);
    // The colleague receives the saved notes, so the overwrite went out as an ordinary change.
    QTRY_COMPARE_WITH_TIMEOUT(them.store().find(db->id) ? them.store().find(db->id)->notes : QString(), QString("moved"),
                              WAIT_MS);
    // Saving on the revision the conflict reported raises no second conflict.
    QCOMPARE(conflicts.count(), 1);
}

void SharedListLiveTest::a_stopped_server_leaves_the_copy_read_only_and_the_return_catches_up()
{
    SharedListColleague me(owner_url(server_), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(me.live(), WAIT_MS);
    const auto kept = std::make_shared<Connection>("kept", "127.0.2.1");
    const auto doomed = std::make_shared<Connection>("doomed", "127.0.2.2");
    QVERIFY(me.store().add_profiles({kept, doomed}));
    // Waits until the rows are saved, so both the copy and the server hold them before the server
    // stops.
    QTRY_VERIFY_WITH_TIMEOUT(me.store().revision_of(doomed->id) > 0, WAIT_MS);

    server_.stop();
    QTRY_VERIFY_WITH_TIMEOUT(me.offline(), WAIT_MS);
    // The list stays as it was, served from the copy whose time is checked next.
    QCOMPARE(me.names(), QStringList({"kept", "doomed"}));
    QVERIFY(me.source().copy_time().isValid());
    const QString refusal = me.store().read_only_reason();
    QCOMPARE(refusal, QString("The shared server list cannot be reached. Changes can be made again once it is back."));
    // Adding while offline is refused and leaves the shown list unchanged.
    QVERIFY(!me.store().add_profiles({std::make_shared<Connection>("refused", "127.0.2.3")}));
    QCOMPARE(me.names(), QStringList({"kept", "doomed"}));

    // Meanwhile a colleague changes the list while this client cannot hear it.
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    // One statement makes three changes: a row inserted, doomed ($1) marked deleted and kept's
    // ($2) port set to 3391. These are the 3 changes the status message counts.
    QVERIFY(server_.exec("WITH added AS (INSERT INTO kestrune.profiles (id, name, host) VALUES "
                         "('aaaaaaaa-0000-4000-8000-000000000001', 'added meanwhile', '127.0.2.9')), "
                         "gone AS (UPDATE kestrune.profiles SET deleted = true WHERE id = $1) "
                         "UPDATE kestrune.profiles SET port = 3391 WHERE id = $2",
                         QStringList{doomed->id, kept->id}));
    // The spies are made before waiting for the client to go live again, so they cover the
    // catch-up.
    QSignalSpy status(&me.store(), &ProfileStore::status_message);
    QSignalSpy whole_lists(&me.store(), &ProfileStore::list_replaced);
    // Reconnecting waits on the source's retry timer, so this wait scales with its longest
    // interval rather than WAIT_MS.
    QTRY_VERIFY_WITH_TIMEOUT(me.live(), 3 * SharedListSource::LAST_RETRY_MS);
    QCOMPARE(me.names(), QStringList({"kept", "added meanwhile"}));
    QCOMPARE(me.store().find(kept->id)->port, 3391);
    // The catch-up also arrived as row changes, not as a replaced list.
    QCOMPARE(whole_lists.count(), 0);
    QVERIFY(!status.isEmpty());
    QCOMPARE(status.back().front().toString(), QString("Back in touch with the shared server list; caught up 3 changes"));
    QVERIFY(me.store().read_only_reason().isEmpty());
}

void SharedListLiveTest::the_copy_is_shown_at_a_start_without_the_server()
{
    SharedListColleague me(owner_url(server_), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(me.live(), WAIT_MS);
    QVERIFY(me.store().add_profiles({std::make_shared<Connection>("from the copy", "127.0.3.1")}));
    // The copy is written a moment after the change, off the window's thread.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        QFile copy(me.folder() + "/copy.json");
        return copy.open(QIODevice::ReadOnly) && copy.readAll().contains("from the copy");
    }(), WAIT_MS);

    server_.stop();
    // The client starts again with the server down, so whatever it shows can only come from the
    // copy on disk.
    me.restart();
    QTRY_VERIFY_WITH_TIMEOUT(me.offline() && !me.store().connections().isEmpty(), WAIT_MS);
    QCOMPARE(me.names(), QStringList({"from the copy"}));
    // The copy carries today's date because it was written during this run.
    QCOMPARE(me.source().copy_time().date(), QDate::currentDate());
    QVERIFY(!me.store().read_only_reason().isEmpty());
    // The server is started again and the client waited on, so the test ends with the client live.
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    QTRY_VERIFY_WITH_TIMEOUT(me.live(), 3 * SharedListSource::LAST_RETRY_MS);
}

void SharedListLiveTest::a_role_that_may_only_read_sees_the_list_read_only()
{
    SharedListColleague owner(owner_url(server_), owner_password());
    SharedListColleague reader(server_.url(PgServerFixture::READER), PgServerFixture::password(PgServerFixture::READER));
    QTRY_VERIFY_WITH_TIMEOUT(owner.live() && reader.live(), WAIT_MS);
    // Here read-only comes from the role, not from being offline, and it has its own reason text.
    QCOMPARE(reader.store().read_only_reason(), QString("Your database role may only read the shared server list."));
    QVERIFY(!reader.store().add_profiles({std::make_shared<Connection>("refused", "127.0.4.1")}));
    // init left no visible rows and the add was refused, so the reader's list is still empty.
    QVERIFY(reader.store().connections().isEmpty());
    QVERIFY(owner.store().add_profiles({std::make_shared<Connection>("readable", "127.0.4.2")}));
    // The reader still receives the owner's changes as they happen.
    QTRY_COMPARE_WITH_TIMEOUT(reader.names(), QStringList({"readable"}), WAIT_MS);
}

void SharedListLiveTest::a_hostile_host_never_reaches_ping_or_a_session()
{
    // Both rows are inserted by SQL straight into the table, so the hostile host never passes
    // through the client's own adding or importing.
    QVERIFY(server_.exec("INSERT INTO kestrune.profiles (id, name, host) VALUES "
                         "('bbbbbbbb-0000-4000-8000-000000000001', 'hostile', '-oProxyCommand=touch x'), "
                         "('bbbbbbbb-0000-4000-8000-000000000002', 'fine', '127.0.0.9')"));
    SharedListColleague me(owner_url(server_), owner_password());
    // The store loads both rows; host_allowed decides which of them may be reached.
    QTRY_VERIFY_WITH_TIMEOUT(me.live() && me.store().connections().size() == 2, WAIT_MS);
    const ConnectionPtr hostile = me.named("hostile");
    QVERIFY(!me.store().host_allowed(*hostile));
    QVERIFY(me.store().host_allowed(*me.named("fine")));
    // reachable_profiles keeps only fine out of the two loaded rows.
    const ConnectionList reachable = me.store().reachable_profiles();
    QCOMPARE(reachable.size(), 1);
    QCOMPARE(reachable.front()->name, QString("fine"));

    // A real sweep pings only the host that passed.
    const auto ping = std::make_shared<FakePing>();
    // From here on, pings go through the fake, whose hosts() lists each host it was asked for.
    PingReplacement replacement(ping);
    HealthMonitor monitor(me.store());
    monitor.refresh_health();
    // The sweep runs as a probe. The wait ends when the probe has finished, so the recorded hosts
    // are complete.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.probe() && monitor.probe()->isFinished(), WAIT_MS);
    QCOMPARE(ping->hosts(), QStringList({"127.0.0.9"}));
    // The hostile profile gets no health entry at all.
    QVERIFY(!monitor.health().contains(hostile->id));
}

KESTRUNE_GUILESS_TEST_MAIN(SharedListLiveTest)
#include "test_shared_list_live.moc"
