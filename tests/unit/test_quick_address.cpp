/*
 * Tests quick_connection, which turns text typed into quick connect into a Connection or throws a
 * Failure. Each accepted row gives the protocol, user, host, port and display name expected, and
 * every result must carry a fresh 36-character id and no last use. Each refused row must fail with
 * one fixed message that quotes the typed text with its surrounding blanks trimmed.
 */
#include "common/failure.h"
#include "profiles/quick_address.h"

#include "support/test_environment.h"

#include <QtTest>

// What quick connect makes of a typed address.
class QuickAddressTest : public QObject {
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void not_addresses_data();
    void not_addresses();
};

void QuickAddressTest::addresses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");
    QTest::newRow("a host alone is SSH on 22") << "web1" << "SSH" << "" << "web1" << 22 << "web1";
    // A port other than the protocol's default stays in the name.
    QTest::newRow("user and port") << "ann@127.0.0.1:2222" << "SSH" << "ann" << "127.0.0.1" << 2222
                                   << "ann@127.0.0.1:2222";
    // The scheme is matched in any letter case and left out of the name.
    QTest::newRow("ssh:// in any case") << "SSH://root@db.lan" << "SSH" << "root" << "db.lan" << 22 << "root@db.lan";
    QTest::newRow("rdp:// is RDP on 3389") << "rdp://dc01.corp" << "RDP" << "" << "dc01.corp" << 3389 << "dc01.corp";
    QTest::newRow("rdp with a domain user and port")
        << "rdp://CORP\\ann@dc01:3390" << "RDP" << "CORP\\ann" << "dc01" << 3390 << "CORP\\ann@dc01:3390";
    // Only the last @ splits user from host, so a user may itself contain @.
    QTest::newRow("the last @ ends the user") << "ann@corp@box" << "SSH" << "ann@corp" << "box" << 22 << "ann@corp@box";
    // A bare IPv6 host keeps its colons as they are; only the name puts it in brackets.
    QTest::newRow("IPv6 without a port") << "fe80::1" << "SSH" << "" << "fe80::1" << 22 << "[fe80::1]";
    QTest::newRow("IPv6 in brackets with a port") << "ann@[::1]:2200" << "SSH" << "ann" << "::1" << 2200
                                                  << "ann@[::1]:2200";
    // Blanks around are trimmed, and :22, the SSH default, is dropped from the name.
    QTest::newRow("blanks around") << "  box:22  " << "SSH" << "" << "box" << 22 << "box";
}

void QuickAddressTest::addresses()
{
    QFETCH(QString, typed);
    QFETCH(QString, protocol);
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, name);
    const Connection c = quick_connection(typed);
    QCOMPARE(c.protocol, protocol);
    QCOMPARE(c.username, user);
    QCOMPARE(c.host, host);
    QCOMPARE(c.port, port);
    QCOMPARE(c.name, name);
    QCOMPARE(c.id.size(), 36);
    QVERIFY(c.last_used.isEmpty());
}

void QuickAddressTest::not_addresses_data()
{
    QTest::addColumn<QString>("typed");
    // Hosts are checked as imported ones are: nothing that a program could read as an option
    // or that holds blanks or control characters.
    QTest::newRow("empty") << "";
    QTest::newRow("a leading dash") << "-oProxyCommand=sh";
    QTest::newRow("a user with a leading dash host") << "ann@-p";
    QTest::newRow("blank in the host") << "my host";
    QTest::newRow("control character") << "box\x07";
    QTest::newRow("blank in the user") << "an n@box";
    QTest::newRow("empty user") << "@box";
    QTest::newRow("port zero") << "box:0";
    QTest::newRow("port too large") << "box:65536";
    QTest::newRow("port with letters") << "box:22a";
    QTest::newRow("colon without a port") << "box:";
    // More than one colon without brackets is refused when the host does not read as an IPv6
    // address.
    QTest::newRow("several colons that are no IPv6 address") << "box:22:33";
    QTest::newRow("brackets without a port") << "[::1]:";
    QTest::newRow("another scheme") << "telnet://box";
    QTest::newRow("a path after the host") << "ssh://box/etc";
}

void QuickAddressTest::not_addresses()
{
    QFETCH(QString, typed);
    try {
        quick_connection(typed);
        QFAIL("accepted");
    } catch (const Failure& failure) {
        // The message quotes the trimmed text, so blanks typed around it never show in it.
        QCOMPARE(failure.text(), QString("\u2018%1\u2019 is not an address to connect to. Type [ssh://][user@]host[:port] "
                                         "or rdp://[user@]host[:port].")
                                     .arg(typed.trimmed()));
    }
}

KESTRUNE_GUILESS_TEST_MAIN(QuickAddressTest)
#include "test_quick_address.moc"
