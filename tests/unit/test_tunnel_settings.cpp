/*
 * Checks the tunnel settings helpers with data-driven Qt tests. It covers parsing host:port text
 * and feeding the parsed value back through its text form, and the command-line text and listen
 * address built from a Tunnel. It also covers the fault message a Tunnel yields and whether its
 * listener reaches beyond loopback. Each test slot reads its rows from the matching _data slot, so
 * a new case only needs a new row there.
 */
#include "profiles/tunnel.h"
#include "support/test_environment.h"

// Lets QTest::addColumn<Tunnel> and QFETCH carry whole Tunnel values as test columns.
Q_DECLARE_METATYPE(Tunnel)

class TunnelSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void host_and_port_texts_data();
    void host_and_port_texts();
    void command_line_form_data();
    void command_line_form();
    void faults_data();
    void faults();
    void listeners_beyond_loopback_data();
    void listeners_beyond_loopback();
};

void TunnelSettingsTest::host_and_port_texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("host_required");
    QTest::addColumn<QString>("expected");  // host|port, or empty when refused
    // With only a port and host_required false, the parsed host is empty.
    QTest::newRow("port alone") << "8080" << false << "|8080";
    QTest::newRow("address and port") << "127.0.0.1:8080" << false << "127.0.0.1|8080";
    QTest::newRow("any address") << "*:8080" << false << "*|8080";
    // Brackets are stripped from the parsed host, so an IPv6 host comes back bare.
    QTest::newRow("v6 in brackets") << "[::1]:8080" << false << "::1|8080";
    // Blanks around the whole text are trimmed before parsing.
    QTest::newRow("name and port") << " db.internal:5432 " << true << "db.internal|5432";
    QTest::newRow("port alone where a host is needed") << "5432" << true << "";
    QTest::newRow("v6 without brackets") << "::1:8080" << false << "";
    // Ports are accepted only from 1 to 65535; 0 and 65536 both give no result.
    QTest::newRow("port 0") << "0" << false << "";
    QTest::newRow("port too large") << "65536" << false << "";
    QTest::newRow("empty host") << ":80" << false << "";
    QTest::newRow("blank in host") << "d b:80" << true << "";
    QTest::newRow("option-like host") << "-x:80" << true << "";
    // Brackets are refused around a host that has no colon in it.
    QTest::newRow("brackets without colon") << "[db]:80" << true << "";
}

void TunnelSettingsTest::host_and_port_texts()
{
    QFETCH(QString, text);
    QFETCH(bool, host_required);
    QFETCH(QString, expected);
    const std::optional<HostPort> parsed = parse_host_port(text, host_required);
    // Formats a success as host|port and a refusal as an empty QString, so both compare against
    // the one expected column.
    QCOMPARE(parsed ? QString("%1|%2").arg(parsed->host).arg(parsed->port) : QString(), expected);
    // The text form must parse back to the same host and port. For example, ::1 with 8080 must
    // come out bracketed, because the unbracketed ::1:8080 is refused.
    if (parsed) {
        const std::optional<HostPort> again =
            parse_host_port(host_port_text(parsed->host, parsed->port), host_required);
        QVERIFY(again);
        QCOMPARE(again->host, parsed->host);
        QCOMPARE(again->port, parsed->port);
    }
}

void TunnelSettingsTest::command_line_form_data()
{
    QTest::addColumn<Tunnel>("tunnel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("listen_address");
    // Tunnel fields in order are kind, a bool, listen host, listen port, destination host and
    // destination port. An empty listen host leaves the address out of the text, but the listen
    // address still reads 127.0.0.1.
    QTest::newRow("local") << Tunnel{Tunnel::Kind::local, true, "", 8080, "db", 5432}
                           << "-L 8080:db:5432" << "127.0.0.1";
    // An IPv6 destination is bracketed in the text, while a plain IPv4 listen address is written
    // as given.
    QTest::newRow("local on an address")
        << Tunnel{Tunnel::Kind::local, true, "0.0.0.0", 8080, "2001:db8::5", 5432}
        << "-L 0.0.0.0:8080:[2001:db8::5]:5432" << "0.0.0.0";
    QTest::newRow("remote") << Tunnel{Tunnel::Kind::remote, false, "", 9000, "localhost", 80}
                            << "-R 9000:localhost:80" << "localhost";
    // A dynamic tunnel has no destination, so its text is only -D and the bracketed listen host
    // and port.
    QTest::newRow("dynamic") << Tunnel{Tunnel::Kind::dynamic, true, "::1", 1080, "", 0}
                             << "-D [::1]:1080" << "::1";
}

void TunnelSettingsTest::command_line_form()
{
    QFETCH(Tunnel, tunnel);
    QFETCH(QString, text);
    QFETCH(QString, listen_address);
    QCOMPARE(tunnel_text(tunnel), text);
    QCOMPARE(tunnel_listen_address(tunnel), listen_address);
}

void TunnelSettingsTest::faults_data()
{
    QTest::addColumn<Tunnel>("tunnel");
    QTest::addColumn<QString>("fault");
    // An empty fault string means the tunnel is acceptable.
    QTest::newRow("good") << Tunnel{Tunnel::Kind::local, true, "", 8080, "db", 5432} << "";
    // * is a valid listen address, and a dynamic tunnel's empty destination and port 0 raise no
    // fault.
    QTest::newRow("good dynamic") << Tunnel{Tunnel::Kind::dynamic, true, "*", 1080, "", 0} << "";
    QTest::newRow("no listen port") << Tunnel{Tunnel::Kind::local, true, "", 0, "db", 5432}
                                    << "the port to listen on is not 1 to 65535";
    // Fault texts quote the offending value between curly quotes.
    QTest::newRow("bad listen address")
        << Tunnel{Tunnel::Kind::dynamic, true, "a b", 1080, "", 0}
        << "\u2018a b\u2019 is not an address to listen on";
    // An empty destination host is reported with an empty pair of quotes.
    QTest::newRow("no destination") << Tunnel{Tunnel::Kind::remote, true, "", 9000, "", 80}
                                    << "\u2018\u2019 is not a host name or address";
    QTest::newRow("bad destination port") << Tunnel{Tunnel::Kind::local, true, "", 8080, "db", 0}
                                          << "the destination port is not 1 to 65535";
}

void TunnelSettingsTest::faults()
{
    QFETCH(Tunnel, tunnel);
    QFETCH(QString, fault);
    QCOMPARE(tunnel_fault(tunnel), fault);
}

void TunnelSettingsTest::listeners_beyond_loopback_data()
{
    QTest::addColumn<QString>("listen_host");
    QTest::addColumn<bool>("beyond");
    QTest::newRow("default") << "" << false;
    QTest::newRow("127.0.0.1") << "127.0.0.1" << false;
    QTest::newRow("127.0.0.2") << "127.0.0.2" << false;
    QTest::newRow("localhost") << "localhost" << false;
    QTest::newRow("::1") << "::1" << false;
    QTest::newRow("any") << "*" << true;
    QTest::newRow("0.0.0.0") << "0.0.0.0" << true;
    QTest::newRow("a LAN address") << "192.168.1.4" << true;
}

void TunnelSettingsTest::listeners_beyond_loopback()
{
    QFETCH(QString, listen_host);
    QFETCH(bool, beyond);
    // Only the listen host varies; the kind, ports and destination are fixed.
    QCOMPARE(listens_beyond_loopback(Tunnel{Tunnel::Kind::local, true, listen_host, 80, "h", 80}), beyond);
}

KESTRUNE_GUILESS_TEST_MAIN(TunnelSettingsTest)
#include "test_tunnel_settings.moc"
