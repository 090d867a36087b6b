// The shared list's store against a real PostgreSQL server: the tables made on an empty database
// (once, however many clients start at once), every field of a profile kept in its row and read
// back, changes written as rows with their revision and author, personal fields kept on each
// machine, and no saved secret in the database.
#include "common/constants.h"
#include "profiles/profile_row.h"
#include "profiles/shared_list_schema.h"
#include "secrets/credential_store.h"
#include "shared_list/source_choice.h"
#include "support/pg_server_fixture.h"
#include "support/shared_list_colleague.h"
#include "support/test_environment.h"

#include <QtTest>

namespace {

// Checks the shared list's store at the level of the database. Each test opens one or more
// SharedListColleague clients on an owner URL, waits for them to go live, and then reads rows,
// columns and migration records back through the fixture's SQL. Two tests build their own
// databases, race and first, to watch the tables being made and upgraded. The rest share the
// default database, whose rows are not cleared between tests, so each test finds its own rows by
// the id it created.
constexpr int WAIT_MS = 15000;

QString owner_password() { return PgServerFixture::password(PgServerFixture::OWNER); }

// A profile whose every shared field differs from its default.
Connection unusual_profile()
{
    // Each text carries a quote, an apostrophe, a semicolon, a newline, a tab or a non-ASCII
    // letter, so any quoting slip on the way through SQL or JSON shows up in the round trip.
    Connection c("Ünïcode \"quoted\" name", "db-01.example.org");
    c.port = 2222;
    c.username = "o'brien";
    c.group = "Data; centre";
    c.notes = "two\nlines\tand a tab";
    c.resolution = "1600x900";
    c.color_depth = 16;
    c.clipboard = false;
    c.drives = true;
    c.printers = true;
    c.audio = false;
    c.admin_session = true;
    c.multi_monitor = true;
    c.gateway = "gw.example.org";
    c.auto_reconnect = false;
    c.protocol = "SSH";
    c.ssh_auth = "Key file";
    c.ssh_key_path = "C:\\Users\\me\\.ssh\\id_ed25519";
    c.ssh_agent = true;
    // Two jump hosts of different shapes. The second, with its apostrophe and bracketed address,
    // is read back as element 1 of the jump_hosts JSON.
    c.jump_hosts = QStringList{"5a1c2e3d-4b5f-4a6b-8c7d-9e0f1a2b3c4d", "o'brien@[::1]:2200"};
    Tunnel web;
    web.listen_port = 8080;
    web.target_host = "intranet \"main\"";
    web.target_port = 80;
    Tunnel socks;
    // The second tunnel is dynamic and disabled; its kind is read back below as
    // tunnels->1->>'kind'.
    socks.kind = Tunnel::Kind::dynamic;
    socks.enabled = false;
    socks.listen_host = "0.0.0.0";
    socks.listen_port = 1080;
    c.tunnels = {web, socks};
    return c;
}

}  // namespace

class SharedListStoreTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Only local data is cleared here; rows from earlier tests stay in the shared database.
    void init() { test_environment().clear_data(); }

    void two_clients_make_the_tables_of_an_empty_database_once();
    void every_shared_field_is_kept_in_its_row_and_read_back();
    void changes_are_rows_with_revision_and_author();
    void personal_fields_stay_on_this_machine();
    void every_shared_field_has_a_column();
    void a_database_of_the_first_version_is_brought_up_to_date();
    void saved_secrets_never_reach_the_database();

private:
    PgServerFixture server_;
};

void SharedListStoreTest::initTestCase() { QVERIFY2(server_.start(), qPrintable(server_.error())); }

void SharedListStoreTest::two_clients_make_the_tables_of_an_empty_database_once()
{
    // A database of its own, so it starts empty and both clients meet it with no tables.
    QVERIFY2(server_.create_database("race"), qPrintable(server_.error()));
    SharedListColleague first(server_.url(PgServerFixture::OWNER, "race"), owner_password());
    SharedListColleague second(server_.url(PgServerFixture::OWNER, "race"), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(first.live() && second.live(), WAIT_MS);
    // There is one migration record per version, counted here and listed next. The list '1,2'
    // means each migration ran once, although two clients started together on the empty database.
    QCOMPARE(server_.value("SELECT count(*) FROM kestrune.schema_migrations", "race"),
             QString::number(shared_list_schema::latest_version()));
    QCOMPARE(server_.value("SELECT string_agg(version::text, ',' ORDER BY version) FROM kestrune.schema_migrations",
                           "race"),
             QString("1,2"));
    // The new list is empty, and both clients may write to it.
    QVERIFY(first.store().connections().isEmpty());
    QVERIFY(first.store().read_only_reason().isEmpty());
    QVERIFY(second.store().read_only_reason().isEmpty());
}

void SharedListStoreTest::every_shared_field_is_kept_in_its_row_and_read_back()
{
    SharedListColleague writer(server_.url(PgServerFixture::OWNER), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(writer.live(), WAIT_MS);
    const auto sent = std::make_shared<Connection>(unusual_profile());
    QVERIFY(writer.store().add_profiles({sent}));
    // A revision above zero means the server has confirmed the insert.
    QTRY_VERIFY_WITH_TIMEOUT(writer.store().revision_of(sent->id) > 0, WAIT_MS);

    const QStringList id{sent->id};
    // Spot checks of the stored forms: the port as the text 2222, a boolean as 't', and the JSON
    // arrays indexed from zero.
    QCOMPARE(server_.value("SELECT notes FROM kestrune.profiles WHERE id = $1", id), sent->notes);
    QCOMPARE(server_.value("SELECT port FROM kestrune.profiles WHERE id = $1", id), QString("2222"));
    QCOMPARE(server_.value("SELECT drives FROM kestrune.profiles WHERE id = $1", id), QString("t"));
    QCOMPARE(server_.value("SELECT jump_hosts->>1 FROM kestrune.profiles WHERE id = $1", id),
             QString("o'brien@[::1]:2200"));
    QCOMPARE(server_.value("SELECT tunnels->1->>'kind' FROM kestrune.profiles WHERE id = $1", id), QString("dynamic"));

    // A second client loads the row from the database, not from the writer's memory.
    SharedListColleague reader(server_.url(PgServerFixture::OWNER), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(reader.live(), WAIT_MS);
    const ConnectionPtr read = reader.store().find(sent->id);
    QVERIFY(read);
    // Comparing the one-line JSON of both maps checks every field at once.
    QCOMPARE(json_text::one_line(read->to_map()), json_text::one_line(sent->to_map()));
}

void SharedListStoreTest::changes_are_rows_with_revision_and_author()
{
    SharedListColleague colleague(server_.url(PgServerFixture::OWNER), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(colleague.live(), WAIT_MS);
    const auto added = std::make_shared<Connection>("rows", "127.1.2.3");
    QVERIFY(colleague.store().add_profiles({added}));
    QTRY_VERIFY_WITH_TIMEOUT(colleague.store().revision_of(added->id) > 0, WAIT_MS);
    // The revision after the insert. The edit below is based on it and must end above it.
    const qint64 first = colleague.store().revision_of(added->id);
    const QString where = " FROM kestrune.profiles WHERE id = $1";
    const QStringList id{added->id};
    // updated_by records the role that wrote the row, here the owner.
    QCOMPARE(server_.value("SELECT updated_by" + where, id), QString(PgServerFixture::OWNER));

    auto edited = std::make_shared<Connection>(*added);
    edited->host = "127.1.2.4";
    QVERIFY(colleague.store().update_profile(added, edited, first));
    QTRY_VERIFY_WITH_TIMEOUT(colleague.store().revision_of(added->id) > first, WAIT_MS);
    QCOMPARE(server_.value("SELECT host" + where, id), QString("127.1.2.4"));
    // The store's revision equals the row's revision column.
    QCOMPARE(server_.value("SELECT revision" + where, id), QString::number(colleague.store().revision_of(added->id)));

    QVERIFY(colleague.store().delete_profile(colleague.store().find(added->id)));
    // Deleting marks the row 't' and takes the profile out of the store.
    QTRY_COMPARE_WITH_TIMEOUT(server_.value("SELECT deleted" + where, id), QString("t"), WAIT_MS);
    QVERIFY(!colleague.store().find(added->id));
    // The row stays, so that clients away at the time learn of the deletion by its revision.
    QCOMPARE(server_.value("SELECT count(*)" + where, id), QString("1"));
}

void SharedListStoreTest::personal_fields_stay_on_this_machine()
{
    SharedListColleague me(server_.url(PgServerFixture::OWNER), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(me.live(), WAIT_MS);
    const auto profile = std::make_shared<Connection>("pinned", "127.9.9.9");
    QVERIFY(me.store().add_profiles({profile}));
    QTRY_VERIFY_WITH_TIMEOUT(me.store().revision_of(profile->id) > 0, WAIT_MS);
    auto pinned = std::make_shared<Connection>(*me.store().find(profile->id));
    // favorite and last_used are the personal fields. The update and stamp_last_used keep them on
    // this machine only.
    pinned->favorite = true;
    QVERIFY(me.store().update_profile(me.store().find(profile->id), pinned, me.store().revision_of(profile->id)));
    // stamp_last_used writes its stamp into pinned, which is compared again after the restart.
    me.store().stamp_last_used(pinned);
    const QString stamp = pinned->last_used;

    // A second client on the same database sees neither field: favorite is false and last_used is
    // empty.
    SharedListColleague other(server_.url(PgServerFixture::OWNER), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(other.live() && other.store().find(profile->id), WAIT_MS);
    QCOMPARE(other.store().find(profile->id)->favorite, false);
    QCOMPARE(other.store().find(profile->id)->last_used, QString());

    // After a restart this client has both fields back, although the check below finds no column
    // for either in the schema.
    me.restart();
    QTRY_VERIFY_WITH_TIMEOUT(me.live() && me.store().find(profile->id), WAIT_MS);
    QCOMPARE(me.store().find(profile->id)->favorite, true);
    QCOMPARE(me.store().find(profile->id)->last_used, stamp);
    QCOMPARE(server_.value("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'kestrune' "
                           "AND column_name IN ('favorite', 'last_used')"),
             QString("0"));
}

void SharedListStoreTest::every_shared_field_has_a_column()
{
    SharedListColleague colleague(server_.url(PgServerFixture::OWNER), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(colleague.live(), WAIT_MS);
    // The names of every column of the profiles table, split out of one comma-joined string.
    const QStringList columns = server_.value("SELECT string_agg(column_name, ',') FROM information_schema.columns "
                                              "WHERE table_schema = 'kestrune' AND table_name = 'profiles'")
                                    .split(',');
    // A new shared field without a column fails here with a message naming the field.
    for (const QString& field : profile_row::shared_fields())
        QVERIFY2(columns.contains(field), qPrintable(field + " has no column: add a migration"));
    // The three stamp columns that carry a row's revision, time and author.
    for (const char* stamp : {"revision", "updated_at", "updated_by"})
        QVERIFY2(columns.contains(stamp), stamp);
}

void SharedListStoreTest::a_database_of_the_first_version_is_brought_up_to_date()
{
    // A fresh database is built by hand in the shape a version-1 client leaves behind.
    QVERIFY2(server_.create_database("first"), qPrintable(server_.error()));
    // The tables as a program of the first version made them, with a profile of its own.
    QStringList statements{QString("SET ROLE ") + PgServerFixture::OWNER, "CREATE SCHEMA kestrune",
                           "CREATE TABLE kestrune.schema_migrations (version integer PRIMARY KEY, applied_at "
                           "timestamptz NOT NULL DEFAULT now(), applied_by text NOT NULL DEFAULT session_user)"};
    // Only the first migration's statements are run, and version 1 alone is recorded.
    for (const QByteArray& statement : shared_list_schema::migrations().first())
        statements << QString::fromUtf8(statement);
    // The row fills only columns that version 1 has; its id 'kept-1' is looked up below.
    statements << "INSERT INTO kestrune.schema_migrations (version) VALUES (1)"
               << "INSERT INTO kestrune.profiles (id, name, host, protocol, port) "
                  "VALUES ('kept-1', 'old', '127.0.0.9', 'SSH', 22)";
    // All statements go to the server as one text, separated by ';\n'.
    QVERIFY2(server_.exec(statements.join(";\n"), "first"), qPrintable(server_.error()));

    SharedListColleague colleague(server_.url(PgServerFixture::OWNER, "first"), owner_password());
    QTRY_VERIFY_WITH_TIMEOUT(colleague.live(), WAIT_MS);
    // The client applied version 2 when it started, so the list now reads '1,2'.
    QCOMPARE(server_.value("SELECT string_agg(version::text, ',' ORDER BY version) FROM kestrune.schema_migrations",
                           "first"),
             QString("1,2"));
    const ConnectionPtr kept = colleague.store().find("kept-1");
    QVERIFY(kept);
    QCOMPARE(kept->host, QString("127.0.0.9"));
    // The old row reads back with no jump hosts and no tunnels.
    QVERIFY(kept->jump_hosts.isEmpty());
    QVERIFY(kept->tunnels.isEmpty());

    auto edited = std::make_shared<Connection>(*kept);
    // An edit to a field the upgrade added lands in the new column.
    edited->jump_hosts = QStringList{"admin@bastion:2222"};
    QVERIFY(colleague.store().update_profile(kept, edited, colleague.store().revision_of("kept-1")));
    QTRY_COMPARE_WITH_TIMEOUT(
        server_.value("SELECT jump_hosts->>0 FROM kestrune.profiles WHERE id = 'kept-1'", "first"),
        QString("admin@bastion:2222"), WAIT_MS);
}

void SharedListStoreTest::saved_secrets_never_reach_the_database()
{
    const QString database_password = owner_password();
    // A database source choice. keep holds the password apart from the URL, and saved_password
    // returns it.
    const SourceChoice choice{true, server_.url(PgServerFixture::OWNER)};
    choice.keep(database_password);
    QCOMPARE(choice.saved_password(), database_password);

    // The client connects with the password read back from where it was kept.
    SharedListColleague colleague(choice.url, choice.saved_password());
    QTRY_VERIFY_WITH_TIMEOUT(colleague.live(), WAIT_MS);
    const auto profile = std::make_shared<Connection>("secretive", "127.7.7.7");
    profile->username = "admin";
    const QString server_password = "Pr0file-secret-9137";
    // The profile's own password is saved first, so the add and save_profile below have it to
    // hand.
    save_password(*profile, server_password);
    QVERIFY(colleague.store().add_profiles({profile}));
    colleague.store().save_profile(profile);
    QTRY_VERIFY_WITH_TIMEOUT(colleague.store().revision_of(profile->id) > 0, WAIT_MS);

    // Every row of every table of the shared list, as text.
    const QString all_text = server_.value(
        "SELECT string_agg(t, E'\\n') FROM ("
        "SELECT p::text AS t FROM kestrune.profiles p UNION ALL SELECT m::text FROM kestrune.schema_migrations m) rows");
    // Finding the profile's name shows that the dump covers its row.
    QVERIFY(all_text.contains("secretive"));
    QVERIFY(!all_text.contains(server_password));
    QVERIFY(!all_text.contains(database_password));
    // The schema has exactly these two tables, so the dump above covered all of them.
    QCOMPARE(server_.value("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'kestrune'"),
             QString("2"));
    // Neither does the settings file keep the database password.
    QFile settings(constants().SETTINGS_FILE);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(!settings.readAll().contains(database_password.toUtf8()));
}

KESTRUNE_GUILESS_TEST_MAIN(SharedListStoreTest)
#include "test_shared_list_store.moc"
