// The mapping between a profile and its row of the shared list, and what a conflict shows and
// where Back to editing starts.
#include "editing/profile_conflict.h"
#include "profiles/profile_row.h"
#include "support/test_environment.h"

#include <QtTest>

// Tests profile_row and profile_conflict on Connection values built inside each slot.
class ProfileRowTest : public QObject {
    Q_OBJECT
private slots:
    void shared_fields_are_the_map_form_without_the_personal_ones();
    void a_row_holds_only_shared_fields();
    void merge_takes_the_users_changes_over_theirs_data();
    void merge_takes_the_users_changes_over_theirs();
    void merge_and_differences_see_the_lists();
    void conflict_table_shows_opened_theirs_and_yours();
};

void ProfileRowTest::shared_fields_are_the_map_form_without_the_personal_ones()
{
    QStringList expected;
    // The expected fields follow the map form of a plain profile in its own order, less the two
    // personal ones.
    for (const auto& member : Connection("n", "h").to_map()) {
        if (member.first != "favorite" && member.first != "last_used")
            expected.append(member.first);
    }
    // A row has the lists always, though the map form of a profile without them leaves them out.
    expected << "jump_hosts" << "tunnels";
    QCOMPARE(profile_row::shared_fields(), expected);
    QVERIFY(profile_row::shared_fields().contains("id"));
    // 22 characters are exactly the three quoted names with their separators, so the column list
    // must begin with name, host and port.
    QCOMPARE(profile_row::column_list(false).left(22), QByteArray("\"name\", \"host\", \"port\""));
}

void ProfileRowTest::a_row_holds_only_shared_fields()
{
    Connection c("web", "127.0.0.1");
    c.favorite = true;
    c.last_used = "2026-01-01T00:00:00+00:00";
    c.group = "Front \"door\"";
    const QByteArray row = profile_row::row_json(c);
    // favorite and last_used are set on c, so their absence from the row shows they were left out
    // rather than empty.
    QVERIFY(!row.contains("favorite"));
    QVERIFY(!row.contains("last_used"));
    // Quotes inside a value are escaped in the row text.
    QVERIFY(row.contains("\"group\": \"Front \\\"door\\\"\""));
    QCOMPARE(profile_row::rows_json({std::make_shared<Connection>(c)}), "[" + row + "]");
}

void ProfileRowTest::merge_takes_the_users_changes_over_theirs_data()
{
    QTest::addColumn<QString>("my_host");
    QTest::addColumn<int>("their_port");
    QTest::addColumn<QString>("expected_host");
    QTest::addColumn<int>("expected_port");
    // Each row changes host on the user's side, port on theirs, both or neither; the merge must
    // keep every change, as they touch different fields.
    QTest::newRow("both changed other fields") << "127.0.0.2" << 3390 << "127.0.0.2" << 3390;
    QTest::newRow("only theirs") << "127.0.0.1" << 3390 << "127.0.0.1" << 3390;
    QTest::newRow("only mine") << "127.0.0.2" << 3389 << "127.0.0.2" << 3389;
}

void ProfileRowTest::merge_takes_the_users_changes_over_theirs()
{
    QFETCH(QString, my_host);
    QFETCH(int, their_port);
    QFETCH(QString, expected_host);
    QFETCH(int, expected_port);
    Connection base("web", "127.0.0.1");
    Connection theirs = base;
    theirs.port = their_port;
    theirs.notes = "theirs";
    Connection mine = base;
    mine.host = my_host;
    mine.favorite = true;
    // Expected, field by field: the user's value where it differs from base, theirs otherwise;
    // notes come from theirs, favorite from the user, and the id stays that of base.
    const Connection merged = profile_row::merged(base, theirs, mine);
    QCOMPARE(merged.host, expected_host);
    QCOMPARE(merged.port, expected_port);
    QCOMPARE(merged.notes, QString("theirs"));
    QCOMPARE(merged.favorite, true);
    QCOMPARE(merged.id, base.id);
}

void ProfileRowTest::merge_and_differences_see_the_lists()
{
    // Profiles with and without lists: their maps differ in length, and the merge still pairs
    // each field with the same field of the others.
    Connection base("web", "127.0.0.1");
    base.protocol = "SSH";
    Connection theirs = base;
    Tunnel tunnel;
    tunnel.listen_port = 8080;
    tunnel.target_host = "db";
    tunnel.target_port = 5432;
    theirs.tunnels = {tunnel};
    Connection mine = base;
    mine.jump_hosts = QStringList{"admin@bastion:2222"};
    mine.notes = "mine";

    const Connection merged = profile_row::merged(base, theirs, mine);
    QCOMPARE(merged.jump_hosts, QStringList{"admin@bastion:2222"});
    QCOMPARE(merged.tunnels, TunnelList{tunnel});
    QCOMPARE(merged.notes, QString("mine"));

    // differences lists only the fields whose values differ, in field order, with list values
    // written as JSON text.
    const QList<profile_row::Difference> found = profile_row::differences(theirs, mine);
    QStringList fields;
    for (const profile_row::Difference& difference : found)
        fields << difference.field;
    QCOMPARE(fields, QStringList({"notes", "jump_hosts", "tunnels"}));
    // found[1] is jump_hosts: theirs has none, shown as an empty JSON list.
    QCOMPARE(found[1].theirs, QString("[]"));
    QCOMPARE(found[1].mine, QString("[\"admin@bastion:2222\"]"));
    // A profile with no lists still writes both as empty lists in its row.
    QVERIFY(profile_row::row_json(base).contains("\"jump_hosts\": [], \"tunnels\": []"));
}

void ProfileRowTest::conflict_table_shows_opened_theirs_and_yours()
{
    const auto base = std::make_shared<Connection>("web", "127.0.0.1");
    auto theirs = std::make_shared<Connection>(*base);
    theirs->port = 3390;
    auto mine = std::make_shared<Connection>(*base);
    mine->username = "root";
    const ProfileConflict conflict{mine, base, theirs, {7, 0, "bob"}};
    // A header, then one row per field that differs among the three: the value when opened, theirs
    // and yours; the user's username change shows against empty text on the other two sides.
    QCOMPARE(profile_conflict::table(conflict), QList<QStringList>({{"Field", "When you opened it", "Theirs", "Yours"},
                                                                     {"port", "3389", "3390", "3389"},
                                                                     {"username", "", "", "root"}}));
    // Editing starts from theirs with the user's changes laid over it: their port and the user's
    // username.
    QCOMPARE(profile_conflict::editing_start(conflict).port, 3390);
    QCOMPARE(profile_conflict::editing_start(conflict).username, QString("root"));
    // A null theirs stands for a profile deleted on the other side: there is no table, and the
    // text says so.
    const ProfileConflict deleted{mine, base, nullptr, {8, 0, "bob"}};
    QVERIFY(profile_conflict::table(deleted).isEmpty());
    QVERIFY2(profile_conflict::text(deleted).startsWith("\u2018web\u2019 was deleted by bob at "),
             qPrintable(profile_conflict::text(deleted)));
    // Even for a deleted profile, editing starts with the user's own changes.
    QCOMPARE(profile_conflict::editing_start(deleted).username, QString("root"));
}

KESTRUNE_GUILESS_TEST_MAIN(ProfileRowTest)
#include "test_profile_row.moc"
