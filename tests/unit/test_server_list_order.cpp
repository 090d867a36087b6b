/*
 * Checks the server list's helpers. Free-text search matches profiles, and strings are compared by
 * Unicode code point. Profiles are grouped into group and protocol sections, heading and summary
 * texts are formatted with counts, and protocols get a rank. Profiles are also sorted by each
 * choice the list offers. The fixtures build shared profiles whose id equals their name, so health
 * results keyed by name reach them.
 */
#include "server_list/server_list_order.h"
#include "support/test_environment.h"

namespace {

ConnectionPtr profile(const QString& name, const QString& group = "Servers",
                      const QString& protocol = "RDP")
{
    // Every profile gets the same host unless a test changes it.
    auto p = std::make_shared<Connection>(name, "10.0.0.1");
    // The id equals the name, so the health table in sorts(), keyed by name, matches each profile.
    p->id = name;
    p->group = group;
    p->protocol = protocol;
    return p;
}

QStringList names(const ConnectionList& profiles)
{
    QStringList out;
    for (const ConnectionPtr& p : profiles)
        out << p->name;
    return out;
}

QStringList section_titles(const std::vector<Section>& sections)
{
    QStringList out;
    for (const Section& s : sections)
        out << s.group + "/" + s.protocol + ":" + names(s.profiles).join(",");
    return out;
}

}  // namespace

class ServerListOrderTest : public QObject {
    Q_OBJECT
private slots:
    void search_data();
    void search();
    void code_point_order();
    void sections_data();
    void sections();
    void texts();
    void sorts_data();
    void sorts();
};

void ServerListOrderTest::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("matching");
    // Empty or blank-only text excludes nothing.
    QTest::newRow("empty matches all") << "" << QStringList{"web", "db", "jump"};
    QTest::newRow("blanks only match all") << "   " << QStringList{"web", "db", "jump"};
    QTest::newRow("protocol ssh") << "ssh" << QStringList{"jump"};
    QTest::newRow("protocol rdp") << "rdp" << QStringList{"web", "db"};
    // Each word may match a different field, but every word must match. "web 10.0" leaves out db,
    // whose host lacks "10.0".
    QTest::newRow("across name and host") << "web 10.0" << QStringList{"web"};
    QTest::newRow("trimmed and lower-cased") << "  WEB 10.0 " << QStringList{"web"};
    // Matching ignores case: "backoffice" finds the group "BackOffice", and "admin" finds the user
    // "Admin".
    QTest::newRow("group") << "backoffice" << QStringList{"db"};
    QTest::newRow("user name") << "admin" << QStringList{"jump"};
    QTest::newRow("notes") << "rack 4" << QStringList{"db"};
    // "office" matches inside "BackOffice" and "rdp" matches the protocol, so only db matches,
    // while web fails on the group.
    QTest::newRow("across group and protocol") << "office rdp" << QStringList{"db"};
    QTest::newRow("nothing") << "nowhere" << QStringList{};
}

void ServerListOrderTest::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, matching);
    auto web = profile("web");
    web->host = "10.0.0.7";
    auto db = profile("db", "BackOffice");
    db->host = "192.168.1.2";
    db->notes = "Rack 4";
    auto jump = profile("jump", "Servers", "SSH");
    jump->host = "jump.example";
    jump->username = "Admin";
    QStringList found;
    for (const ConnectionPtr& p : {web, db, jump}) {
        // The needle is prepared once from the raw text and applied to each profile, so found
        // keeps list order.
        if (matches_search(*p, search_needle(text)))
            found << p->name;
    }
    QCOMPARE(found, matching);
}

void ServerListOrderTest::code_point_order()
{
    QVERIFY(compare_code_points("a", "b") < 0);
    QVERIFY(compare_code_points("ab", "a") > 0);
    QCOMPARE(compare_code_points("same", "same"), 0);
    // U+FF01 comes before U+1F600 by code point, though its UTF-16 unit is larger than the
    // emoji's first surrogate.
    QVERIFY(compare_code_points(QString::fromUtf8("\uFF01"), QString::fromUtf8("\U0001F600")) < 0);
    QVERIFY(compare_code_points(QString::fromUtf8("\U0001F600"), QString::fromUtf8("\uFF01")) > 0);
    // No locale collation: "Z" (U+005A) before "a", "é" after "z".
    QVERIFY(compare_code_points("Z", "a") < 0);
    QVERIFY(compare_code_points(QString::fromUtf8("é"), "z") > 0);
}

void ServerListOrderTest::sections_data()
{
    QTest::addColumn<ConnectionList>("profiles");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("none") << ConnectionList{} << QStringList{};
    QTest::newRow("RDP before SSH in one group")
        << ConnectionList{profile("a", "Servers", "SSH"), profile("b"), profile("c", "Servers", "SSH")}
        << QStringList{"Servers/RDP:b", "Servers/SSH:a,c"};
    // Groups differing only in case stay separate, and sections are sorted by lower-cased group.
    // Equal keys keep the order first met, so "prod" comes before "Prod", and each section keeps
    // list order (x before w).
    QTest::newRow("groups differing in case stay apart, first met first")
        << ConnectionList{profile("x", "prod"), profile("y", "Lab"), profile("z", "Prod"), profile("w", "prod")}
        << QStringList{"Lab/RDP:y", "prod/RDP:x,w", "Prod/RDP:z"};
    QTest::newRow("Prod met first")
        << ConnectionList{profile("z", "Prod"), profile("x", "prod")}
        << QStringList{"Prod/RDP:z", "prod/RDP:x"};
    // RDP ranks before SSH, and other protocols follow in text order, so Telnet comes before VNC.
    QTest::newRow("other protocols after SSH, by text")
        << ConnectionList{profile("v", "G", "VNC"), profile("t", "G", "Telnet"), profile("s", "G", "SSH"),
                          profile("r", "G", "RDP")}
        << QStringList{"G/RDP:r", "G/SSH:s", "G/Telnet:t", "G/VNC:v"};
    // "alpha" sorts before "beta", so Alpha/SSH comes first even though RDP outranks SSH.
    QTest::newRow("group lower-cased decides before protocol")
        << ConnectionList{profile("a", "beta", "RDP"), profile("b", "Alpha", "SSH")}
        << QStringList{"Alpha/SSH:b", "beta/RDP:a"};
}

void ServerListOrderTest::sections()
{
    QFETCH(ConnectionList, profiles);
    QFETCH(QStringList, expected);
    QCOMPARE(section_titles(list_sections(profiles, QString())), expected);
}

void ServerListOrderTest::texts()
{
    // Group and protocol are joined by a NUL character, so distinct pairs cannot run together into
    // the same key.
    QCOMPARE(section_key("Prod", "SSH"), QString("Prod") + QChar(0) + "SSH");
    // The group is upper-cased, and the arrow is ▾ when the last argument is false and ▸ when it
    // is true.
    QCOMPARE(heading_text("Prod", "SSH", 3, false), QString("▾  PROD · SSH   (3)"));
    QCOMPARE(heading_text("lab", "RDP", 0, true), QString("▸  LAB · RDP   (0)"));
    QCOMPARE(summary_text(2, 17), QString("● 2 ports online   •   17 servers"));
    // Counts agree in number with what they count.
    QCOMPARE(summary_text(1, 1), QString("● 1 port online   •   1 server"));
    QCOMPARE(summary_text(0, 0), QString("● 0 ports online   •   0 servers"));
    QCOMPARE(protocol_rank("RDP"), 0);
    QCOMPARE(protocol_rank("SSH"), 1);
    // Ranks are case-sensitive: "ssh" is not SSH and gets 99, after every known protocol.
    QCOMPARE(protocol_rank("ssh"), 99);
}

void ServerListOrderTest::sorts_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("expected");
    // List order: delta, Alpha, charlie, bravo, echo, alpha2 (see sorts()).
    QTest::newRow("Favorites + name") << "Favorites + name"
                                      << QStringList{"charlie", "echo", "Alpha", "alpha2", "bravo", "delta"};
    QTest::newRow("Name") << "Name" << QStringList{"Alpha", "alpha2", "bravo", "charlie", "delta", "echo"};
    // 12 ms, then 0 ms, then no ping and no result by name.
    QTest::newRow("Latency") << "Latency"
                             << QStringList{"bravo", "echo", "charlie", "Alpha", "alpha2", "delta"};
    // charlie was used last. Alpha and echo share a time and come out Alpha first. The never-used
    // delta, bravo and alpha2 keep list order.
    QTest::newRow("Recently used") << "Recently used"
                                   << QStringList{"charlie", "Alpha", "echo", "delta", "bravo", "alpha2"};
    // A choice the sorter does not know returns the list unchanged.
    QTest::newRow("unknown keeps list order") << "Other"
                                              << QStringList{"delta", "Alpha", "charlie", "bravo", "echo", "alpha2"};
}

void ServerListOrderTest::sorts()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, expected);
    auto delta = profile("delta");
    auto alpha = profile("Alpha");
    auto charlie = profile("charlie");
    auto bravo = profile("bravo");
    auto echo = profile("echo");
    auto alpha2 = profile("alpha2");
    charlie->favorite = true;
    echo->favorite = true;
    charlie->last_used = "2024-05-02T10:00:00+00:00";
    alpha->last_used = "2024-05-01T09:00:00+00:00";
    echo->last_used = "2024-05-01T09:00:00+00:00";
    // Health is keyed by profile id, and delta and alpha2 have no entry.
    QHash<QString, Health> health;
    health.insert("bravo", Health{12, true});
    health.insert("charlie", Health{0, false});
    health.insert("Alpha", Health{std::nullopt, true});
    health.insert("echo", Health{40, false});
    const ConnectionList list{delta, alpha, charlie, bravo, echo, alpha2};
    QCOMPARE(names(sort_profiles(list, choice, health)), expected);
}

KESTRUNE_GUILESS_TEST_MAIN(ServerListOrderTest)
#include "test_server_list_order.moc"
