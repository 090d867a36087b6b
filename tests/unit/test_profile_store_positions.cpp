// The store finds a profile by its id through an index of the list: after every kind of change,
// by a colleague or by this user, it finds what a scan of the list finds (the first profile of a
// repeated id; nothing for an id that is gone), whether the source made the index or the store.
#include "profiles/profile_row.h"
#include "profiles/profile_source.h"
#include "profiles/profile_store.h"
#include "support/test_environment.h"

#include <QtTest>

namespace {

// A source whose list and rows the test sends itself, as a database would.
class HandSource : public ProfileSource {
public:
    HandSource(ConnectionList first, bool makes_positions) : first_(std::move(first)), makes_positions_(makes_positions) {}
    LoadedProfiles load() override { return {first_}; }
    void save(const ConnectionList&, const ProfileChange&) override {}
    QHash<QString, int> take_positions() override { return std::exchange(positions_, {}); }

    void send_list(const ConnectionList& profiles)
    {
        if (makes_positions_)
            positions_ = profile_row::positions_of(profiles);
        emit list_arrived(profiles);
        positions_.clear();
    }

private:
    ConnectionList first_;
    bool makes_positions_;
    QHash<QString, int> positions_;
};

ConnectionPtr profile(const QString& id, const QString& name)
{
    auto made = std::make_shared<Connection>(name, "127.0.0.1");
    made->id = id;
    return made;
}

// The ids the test asks for: every one in the list and some that never were or are gone.
const QStringList ASKED = {"a", "b", "c", "d", "e", "f", "x", "renamed", "never"};

}  // namespace

class ProfileStorePositionsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { test_environment().clear_data(); }
    void finds_what_a_scan_finds_after_each_change_data();
    void finds_what_a_scan_finds_after_each_change();

private:
    // Every id asked for gives the first profile of that id in the list, or null.
    static void check_against_a_scan(const ProfileStore& store, const char* step);
};

void ProfileStorePositionsTest::check_against_a_scan(const ProfileStore& store, const char* step)
{
    for (const QString& id : ASKED) {
        ConnectionPtr scanned;
        for (const ConnectionPtr& p : store.connections()) {
            if (p->id == id) {
                scanned = p;
                break;
            }
        }
        QVERIFY2(store.find(id) == scanned, qPrintable(QString("%1: id %2").arg(step, id)));
    }
}

void ProfileStorePositionsTest::finds_what_a_scan_finds_after_each_change_data()
{
    QTest::addColumn<bool>("source_makes_positions");
    QTest::newRow("positions made by the source") << true;
    QTest::newRow("positions made by the store") << false;
}

void ProfileStorePositionsTest::finds_what_a_scan_finds_after_each_change()
{
    QFETCH(bool, source_makes_positions);
    ProfileStore store(test_environment().root() + "/connections.json", test_environment().root() + "/old.json");
    auto owned = std::make_unique<HandSource>(ConnectionList{profile("x", "loaded")}, source_makes_positions);
    HandSource& source = *owned;
    store.set_source(std::move(owned));
    check_against_a_scan(store, "loaded");

    // "a" is repeated: the first one is the one found.
    const ConnectionPtr first_a = profile("a", "first a");
    source.send_list({first_a, profile("b", "b"), profile("a", "second a"), profile("c", "c")});
    check_against_a_scan(store, "whole list");
    QCOMPARE(store.find("a"), first_a);

    const ConnectionPtr new_b = profile("b", "b by a colleague");
    emit source.rows_arrived({new_b, profile("d", "d by a colleague")}, {});
    check_against_a_scan(store, "changed and added rows");
    QCOMPARE(store.find("b"), new_b);

    // A deletion moves every later profile up.
    emit source.rows_arrived({}, {"b"});
    check_against_a_scan(store, "deleted row");
    emit source.rows_arrived({profile("e", "e")}, {"a"});
    check_against_a_scan(store, "added and deleted rows");

    store.append(profile("a", "a again"));
    check_against_a_scan(store, "appended");
    QVERIFY(store.add_profiles({profile("c", "second c"), profile("f", "f")}));
    check_against_a_scan(store, "added");
    QCOMPARE(store.find("c")->name, QString("c"));

    const ConnectionPtr c = store.find("c");
    QVERIFY(store.replace(c, profile("renamed", "c with a new id")));
    check_against_a_scan(store, "replaced by a new id");
    QCOMPARE(store.find("c")->name, QString("second c"));

    store.remove(store.find("d"));
    check_against_a_scan(store, "removed");
    store.set_connections({profile("e", "only e")});
    check_against_a_scan(store, "set");

    // Deletions one by one, more than the index follows before it is made again.
    ConnectionList many;
    for (int i = 0; i < 700; ++i)
        many.append(profile(QString::number(i), "many"));
    source.send_list(many);
    for (int i = 0; i < 700; i += 2) {
        emit source.rows_arrived({}, {QString::number(i)});
        QVERIFY(!store.find(QString::number(i)));
        // The next profile moved up by every deletion so far.
        const ConnectionPtr next = store.find(QString::number(i + 1));
        QVERIFY(next && next->id == QString::number(i + 1));
    }
    QCOMPARE(store.connections().size(), 350);
    for (int i = 0; i < 700; ++i)
        QCOMPARE(bool(store.find(QString::number(i))), i % 2 == 1);
}

KESTRUNE_GUILESS_TEST_MAIN(ProfileStorePositionsTest)
#include "test_profile_store_positions.moc"
