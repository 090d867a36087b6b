/*
 * Checks how an import is planned against the saved connections. plan_import puts each new server
 * into to_add, and counts in already_present those that match a saved connection or an earlier
 * entry of the same import. Servers match on protocol, on host regardless of case, on port and on
 * the exact user. import_counts_text turns these counts, together with the counts held in
 * ImportedServers, into the summary text. is_importable_host decides which host texts are accepted
 * at all.
 */
#include "import/imported_servers.h"
#include "support/test_environment.h"

namespace {

Connection profile(const QString& protocol, const QString& host, int port, const QString& user)
{
    // Every profile has the same name, so a match can only come from protocol, host, port and
    // user.
    Connection c("name", host);
    c.protocol = protocol;
    c.port = port;
    c.username = user;
    return c;
}

}  // namespace

class ImportPlanTest : public QObject {
    Q_OBJECT
private slots:
    void same_server_is_present_data();
    void same_server_is_present();
    void repeated_import_counts_once();
    void counts_text();
    void importable_hosts_data();
    void importable_hosts();
};

void ImportPlanTest::same_server_is_present_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("present");
    QTest::newRow("same") << "SSH" << "db.example" << 22 << "ops" << true;
    // Host names are compared without regard to case.
    QTest::newRow("host in other case") << "SSH" << "DB.Example" << 22 << "ops" << true;
    QTest::newRow("other protocol") << "RDP" << "db.example" << 22 << "ops" << false;
    QTest::newRow("other port") << "SSH" << "db.example" << 2222 << "ops" << false;
    QTest::newRow("other user") << "SSH" << "db.example" << 22 << "root" << false;
    // The user is compared with case, so "Ops" is a different user from "ops".
    QTest::newRow("user in other case") << "SSH" << "db.example" << 22 << "Ops" << false;
    // An empty user does not stand for any user, so it does not match "ops".
    QTest::newRow("no user") << "SSH" << "db.example" << 22 << "" << false;
}

void ImportPlanTest::same_server_is_present()
{
    QFETCH(QString, protocol);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(bool, present);
    const ConnectionList existing{std::make_shared<Connection>(profile("SSH", "db.example", 22, "ops"))};
    const ImportPlan plan = plan_import(existing, {profile(protocol, host, port, user)});
    QCOMPARE(plan.already_present, present ? 1 : 0);
    QCOMPARE(int(plan.to_add.size()), present ? 0 : 1);
}

void ImportPlanTest::repeated_import_counts_once()
{
    const Connection a = profile("RDP", "h1", 3389, "");
    const Connection b = profile("RDP", "h2", 3389, "");
    const ImportPlan plan = plan_import({}, {a, b, a, b, a});
    QCOMPARE(int(plan.to_add.size()), 2);
    // to_add keeps the first copy of each server in import order, with that copy's id.
    QCOMPARE(plan.to_add.at(0).id, a.id);
    QCOMPARE(plan.to_add.at(1).id, b.id);
    // Five entries with two servers added leave 3 repeats, and those count as already present.
    QCOMPARE(plan.already_present, 3);
}

void ImportPlanTest::counts_text()
{
    ImportPlan plan;
    plan.already_present = 3;
    ImportedServers servers;
    servers.unreadable_lines = 12;
    QCOMPARE(import_counts_text(plan, servers),
             QString("Skipped as already present: 3\nUnreadable lines skipped: 12"));
    // While files_without_server is unset its line is absent; once it is 2, the line follows the
    // others after a newline.
    servers.files_without_server = 2;
    QCOMPARE(import_counts_text(plan, servers),
             QString("Skipped as already present: 3\nUnreadable lines skipped: 12\n"
                     "Files without a server address: 2"));
}

void ImportPlanTest::importable_hosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("importable");
    QTest::newRow("name") << "web-1.example.com" << true;
    QTest::newRow("v4") << "10.0.0.5" << true;
    // An IPv6 address may carry a zone after the percent sign.
    QTest::newRow("v6 with zone") << "fe80::1%eth0" << true;
    QTest::newRow("international name") << QString::fromUtf8("b\u00fccher.example") << true;
    QTest::newRow("empty") << "" << false;
    // A host that begins with a dash is refused.
    QTest::newRow("option") << "-oProxyCommand=x" << false;
    QTest::newRow("blank inside") << "a b" << false;
    QTest::newRow("shell characters") << "a;b" << false;
    QTest::newRow("path") << "../x" << false;
    // The literal is split after \x1b because a following b would otherwise be read as one more
    // hex digit of the escape.
    QTest::newRow("control character") << "a\x1b" "b" << false;
    // A host of 256 characters is refused as too long.
    QTest::newRow("too long") << QString(256, 'a') << false;
}

void ImportPlanTest::importable_hosts()
{
    QFETCH(QString, host);
    QFETCH(bool, importable);
    QCOMPARE(is_importable_host(host), importable);
}

KESTRUNE_GUILESS_TEST_MAIN(ImportPlanTest)
#include "test_import_plan.moc"
