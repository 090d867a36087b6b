/*
 * Tests reading remote desktop connection files into connection profiles. Each file becomes at
 * most one profile, plus counts of unreadable lines and of files with no server. Requests to share
 * drives, printers or clipboard, or to use a gateway, are kept as separate records, and the
 * profile keeps those switches off. A record reaches its profile, matched by id, only through
 * grant_rdp_requests. Data-driven slots feed text straight to parse_rdp_file, while the others
 * read fixture files under DATA through read_rdp_file and read_import_files.
 */
#include "common/failure.h"
#include "import/import_files.h"
#include "import/rdp_file.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>

namespace {

// Fixture folder, from the compile-time definition KESTRUNE_TEST_DATA_DIR, with a trailing slash
// so a file name can be appended directly.
const QString DATA = QString(KESTRUNE_TEST_DATA_DIR) + "/import/";

// Every field a connection file can set, in one line per profile.
QString summary(const Connection& c)
{
    // Yields "1" or "0", so each switch prints as a single digit after its label.
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    // Each multi-argument arg() fills the lowest remaining markers in turn, so the fields land in
    // the order name, host, port, user, resolution, depth, then the three sharing flags. The
    // gateway comes last after a bar, so a profile without one ends in "|".
    return QString("%1|%2|%3|%4|%5|%6|clip%7 drives%8 printers%9 ")
               .arg(c.name, c.host)
               .arg(c.port)
               .arg(c.username, c.resolution)
               .arg(c.color_depth)
               .arg(flag(c.clipboard), flag(c.drives), flag(c.printers))
           + QString("audio%1 admin%2 multimon%3 reconnect%4|%5")
                 .arg(flag(c.audio), flag(c.admin_session), flag(c.multi_monitor), flag(c.auto_reconnect),
                      c.gateway);
}

// Encodes text as UTF-16LE with its byte-order mark FF FE. Each QChar is one UTF-16 unit written
// low byte first, so U+00F6 becomes F6 00.
QByteArray utf16le_with_bom(const QString& text)
{
    QByteArray bytes("\xFF\xFE");
    for (const QChar ch : text) {
        bytes.append(char(ch.unicode() & 0xFF));
        bytes.append(char(ch.unicode() >> 8));
    }
    return bytes;
}

}  // namespace

// Expected values are compared as whole summary() lines, so any changed field shows in the failure
// message.
class RdpFileImportTest : public QObject {
    Q_OBJECT
private slots:
    void fixture_files_data();
    void fixture_files();
    void profile_is_a_new_rdp_profile_in_the_import_group();
    void settings_data();
    void settings();
    void sharing_waits_for_the_user_data();
    void sharing_waits_for_the_user();
    void granted_requests_reach_their_profile_only();
    void chosen_files_are_read_by_kind();
    void utf16_and_utf8_read_the_same();
    void file_that_is_not_a_connection_file();
    void unreadable_file_is_a_failure();
};

// Columns: fixture name, expected summary, expected unreadable-line count, and the request text
// the file should produce. In both rows the summary shows sharing off even where the request text
// asks for it.
void RdpFileImportTest::fixture_files_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("unreadable");
    QTest::addColumn<QString>("asks");
    // UTF-16LE with a byte-order mark and CRLF, as Remote Desktop Connection saves it.
    QTest::newRow("windowed, every switch") << "office-desktop.rdp"
        << "office-desktop|desk.example.com|3390|CORP\\alice|1600x900|24|clip0 drives0 printers0 "
           "audio0 admin1 multimon1 reconnect0|" << 1
        << "office-desktop.rdp asks to share: your drives, printers; gateway gw.example.com";
    // A bare IPv6 host with a separate port, and no unreadable lines, so only the drives request
    // is expected.
    QTest::newRow("full screen, v6 address, gateway off") << "fullscreen.rdp"
        << "fullscreen|fd00::5|3391|LAB\\bob|Fit window|16|clip0 drives0 printers0 "
           "audio0 admin0 multimon0 reconnect1|" << 0 << "fullscreen.rdp asks to share: your drives";
}

// Reads the fixture from disk and expects exactly one profile and one request record. The record's
// profile_id must equal the profile's id, because that id is how a later grant finds its profile.
void RdpFileImportTest::fixture_files()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    QFETCH(int, unreadable);
    QFETCH(QString, asks);
    const ImportedServers servers = read_rdp_file(DATA + file);
    QCOMPARE(servers.profiles.size(), std::size_t(1));
    QCOMPARE(summary(servers.profiles.front()), expected);
    QCOMPARE(servers.unreadable_lines, unreadable);
    QCOMPARE(servers.files_without_server, 0);
    QCOMPARE(servers.rdp_requests.size(), std::size_t(1));
    QCOMPARE(rdp_requests_text(servers.rdp_requests.front()), asks);
    QCOMPARE(servers.rdp_requests.front().profile_id, servers.profiles.front().id);
}

// Reading the same file twice must give different ids, so a fresh id is made on every read rather
// than taken from the file.
void RdpFileImportTest::profile_is_a_new_rdp_profile_in_the_import_group()
{
    const Connection a = read_rdp_file(DATA + "office-desktop.rdp").profiles.front();
    const Connection b = read_rdp_file(DATA + "office-desktop.rdp").profiles.front();
    QCOMPARE(a.protocol, QString("RDP"));
    QCOMPARE(a.group, QString("Imported"));
    QCOMPARE(a.ssh_key_path, QString());
    QCOMPARE(a.last_used, QString());
    QVERIFY(a.id != b.id);
}

// Text is parsed under the name "f", so every expected summary begins with "f|". An empty expected
// line means no profile at all.
void RdpFileImportTest::settings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("unreadable");
    // Flags when the file sets none: audio and reconnect on, every other switch off.
    const QString defaults = "clip0 drives0 printers0 audio1 admin0 multimon0 reconnect1|";
    // An address alone yields port 3389, "Fit window" and depth 32.
    QTest::newRow("address alone") << "full address:s:host1"
        << "f|host1|3389||Fit window|32|" + defaults << 0;
    // The server port line comes first, yet the port in the address (4001) is the one kept.
    QTest::newRow("port in the address wins over server port")
        << "server port:i:4000\nfull address:s:host1:4001" << "f|host1|4001||Fit window|32|" + defaults << 0;
    // Brackets around an IPv6 host are removed, and the zone suffix and port are kept.
    QTest::newRow("v6 address with port") << "full address:s:[fe80::1%eth0]:4002"
        << "f|fe80::1%eth0|4002||Fit window|32|" + defaults << 0;
    // Without brackets the colons belong to the host, so the port stays at 3389.
    QTest::newRow("bare v6 address has no port") << "full address:s:fd00::7"
        << "f|fd00::7|3389||Fit window|32|" + defaults << 0;
    // Keys and type letters are matched without regard to case, and blanks and CR line ends are
    // trimmed.
    QTest::newRow("keys and types in any case, blanks around")
        << "  Full Address:S:host1 \r\nSERVER PORT:I:4003\r\n"
        << "f|host1|4003||Fit window|32|" + defaults << 0;
    QTest::newRow("later line wins") << "full address:s:one\nfull address:s:two"
        << "f|two|3389||Fit window|32|" + defaults << 0;
    // Windowed mode (screen mode id 1) keeps 1366x768 as a resolution, while 1024x768 in the next
    // row falls back to "Fit window".
    QTest::newRow("windowed size the editor offers")
        << "full address:s:h\nscreen mode id:i:1\ndesktopwidth:i:1366\ndesktopheight:i:768"
        << "f|h|3389||1366x768|32|" + defaults << 0;
    QTest::newRow("windowed size the editor lacks fits the window")
        << "full address:s:h\nscreen mode id:i:1\ndesktopwidth:i:1024\ndesktopheight:i:768"
        << "f|h|3389||Fit window|32|" + defaults << 0;
    QTest::newRow("size without screen mode is full screen")
        << "full address:s:h\ndesktopwidth:i:1280\ndesktopheight:i:720"
        << "f|h|3389||Fit window|32|" + defaults << 0;
    // A depth of 8 is raised to 16 rather than counted as unreadable.
    QTest::newRow("8 bits become 16") << "full address:s:h\nsession bpp:i:8"
        << "f|h|3389||Fit window|16|" + defaults << 0;
    // audiomode 1 turns audio off and leaves every other flag at its default.
    QTest::newRow("audio left on the server") << "full address:s:h\naudiomode:i:1"
        << "f|h|3389||Fit window|32|clip0 drives0 printers0 audio0 admin0 multimon0 reconnect1|" << 0;
    // The gateway is neither set on the profile nor counted unreadable in either row. Only the
    // sharing test shows whether a request is made.
    QTest::newRow("gateway asked for, not used")
        << "full address:s:h\ngatewayhostname:s:gw:443\ngatewayusagemethod:i:2"
        << "f|h|3389||Fit window|32|" + defaults << 0;
    QTest::newRow("gateway switched off") << "full address:s:h\ngatewayhostname:s:gw\ngatewayusagemethod:i:0"
        << "f|h|3389||Fit window|32|" + defaults << 0;
    // A user name with its own "@" domain is kept as it stands, and the separate domain line is
    // not prefixed to it.
    QTest::newRow("user with its own domain keeps it")
        << "full address:s:h\nusername:s:bob@corp.example\ndomain:s:LAB"
        << "f|h|3389|bob@corp.example|Fit window|32|" + defaults << 0;
    // Ten of the lines count as unreadable: port out of range, depth 12, audiomode 7, screen mode
    // 3, a non-numeric switch, usage method 9, a line without fields, a user name typed as a
    // number, a gateway beginning with "-", and a non-numeric width. The profile is still made
    // with defaults.
    QTest::newRow("values that cannot be used are unreadable")
        << "full address:s:h\nserver port:i:70000\nsession bpp:i:12\naudiomode:i:7\nscreen mode id:i:3\n"
           "redirectclipboard:i:yes\ngatewayusagemethod:i:9\nnot a setting\nusername:i:5\n"
           "gatewayhostname:s:-oBad\ndesktopwidth:i:wide"
        << "f|h|3389||Fit window|32|" + defaults << 10;
    // Both addresses are rejected, one for its leading "-" and one for port 99999. That gives no
    // profile, two unreadable lines and one file without a server.
    QTest::newRow("address that looks like an option")
        << "full address:s:-evil\nfull address:s:ok:99999" << "" << 2;
    // Settings the importer does not handle are skipped silently and are not counted as
    // unreadable.
    QTest::newRow("other settings are passed over")
        << "full address:s:h\nalternate shell:s:cmd.exe /c calc\nremoteapplicationprogram:s:||x\n"
           "password 51:b:01000000\nkeyboardhook:i:2"
        << "f|h|3389||Fit window|32|" + defaults << 0;
}

void RdpFileImportTest::settings()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(int, unreadable);
    // The name is passed separately from the bytes, so no file is needed.
    const ImportedServers servers = parse_rdp_file(text.toUtf8(), "f");
    QCOMPARE(servers.profiles.empty() ? QString() : summary(servers.profiles.front()), expected);
    QCOMPARE(servers.unreadable_lines, unreadable);
    // A missing profile must count as exactly one file without a server, and any profile as none.
    QCOMPARE(servers.files_without_server, expected.isEmpty() ? 1 : 0);
}

// An empty expected text means no request record at all. A non-empty one is the whole text of the
// single record, where the file name "win-01.rdp" is the third argument to parse_rdp_file.
void RdpFileImportTest::sharing_waits_for_the_user_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("asks");
    QTest::newRow("nothing asked") << "full address:s:h" << QString();
    QTest::newRow("drives by switch") << "full address:s:h\nredirectdrives:i:1"
                                      << "win-01.rdp asks to share: your drives";
    QTest::newRow("every drive by list") << "full address:s:h\ndrivestoredirect:s:*"
                                         << "win-01.rdp asks to share: your drives";
    // An empty drive list asks for nothing, while "*" in the row above asks for the drives.
    QTest::newRow("empty drive list") << "full address:s:h\ndrivestoredirect:s:" << QString();
    QTest::newRow("printers and clipboard")
        << "full address:s:h\nredirectprinters:i:1\nredirectclipboard:i:1"
        << "win-01.rdp asks to share: your printers, clipboard";
    QTest::newRow("switches off") << "full address:s:h\nredirectclipboard:i:0\nredirectdrives:i:0"
                                  << QString();
    // A gateway request on its own uses the "use the gateway" wording instead of the share list.
    QTest::newRow("gateway") << "full address:s:h\ngatewayhostname:s:gw.example.com"
                             << "win-01.rdp asks to use the gateway gw.example.com";
    // Usage method 4 drops the gateway request, while method 1 in the last row keeps it.
    QTest::newRow("gateway switched off")
        << "full address:s:h\ngatewayhostname:s:gw.example.com\ngatewayusagemethod:i:4" << QString();
    // Shares are listed in the order drives, printers, clipboard, and the gateway follows after a
    // semicolon.
    QTest::newRow("everything")
        << "full address:s:h\ndrivestoredirect:s:*\nredirectprinters:i:1\nredirectclipboard:i:1\n"
           "gatewayhostname:s:gw.example.com\ngatewayusagemethod:i:1"
        << "win-01.rdp asks to share: your drives, printers, clipboard; gateway gw.example.com";
}

void RdpFileImportTest::sharing_waits_for_the_user()
{
    QFETCH(QString, text);
    QFETCH(QString, asks);
    const ImportedServers servers = parse_rdp_file(text.toUtf8(), "win-01", "win-01.rdp");
    QCOMPARE(servers.profiles.size(), std::size_t(1));
    const Connection& c = servers.profiles.front();
    // Whatever the file asks, the parsed profile never shares anything or uses a gateway before a
    // grant.
    QVERIFY(!c.drives && !c.printers && !c.clipboard);
    QCOMPARE(c.gateway, QString());
    QStringList texts;
    for (const RdpFileRequests& asked : servers.rdp_requests)
        texts << rdp_requests_text(asked);
    // A file yields at most one request record, holding all of its requests.
    QCOMPARE(texts, asks.isEmpty() ? QStringList() : QStringList{asks});
}

void RdpFileImportTest::granted_requests_reach_their_profile_only()
{
    ImportedServers servers = read_rdp_file(DATA + "office-desktop.rdp");
    // add() merges the second file's profiles and requests after those of the first.
    servers.add(read_rdp_file(DATA + "fullscreen.rdp"));
    QCOMPARE(servers.rdp_requests.size(), std::size_t(2));
    // The user ticks the drives and the gateway of the first file, nothing of the second.
    RdpFileRequests granted = servers.rdp_requests[0];
    granted.printers = false;
    // The first profile gains drives and the gateway, and its printers stay off. The second
    // profile, which had no record in the grant, is unchanged.
    grant_rdp_requests(servers.profiles, {granted});
    QCOMPARE(summary(servers.profiles[0]),
             QString("office-desktop|desk.example.com|3390|CORP\\alice|1600x900|24|clip0 drives1 "
                     "printers0 audio0 admin1 multimon1 reconnect0|gw.example.com"));
    QCOMPARE(summary(servers.profiles[1]),
             QString("fullscreen|fd00::5|3391|LAB\\bob|Fit window|16|clip0 drives0 printers0 "
                     "audio0 admin0 multimon0 reconnect1|"));
}

void RdpFileImportTest::chosen_files_are_read_by_kind()
{
    // A temporary folder serves as the SSH home, and its "config" file has no extension.
    QTemporaryDir home;
    QFile config(home.filePath("config"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("Host jump\n HostName jump.example.com\n");
    config.close();
    const QStringList paths{DATA + "fullscreen.rdp", config.fileName()};
    std::atomic<bool> cancel{false};
    // Profiles come back in path order: the RDP fixture first, then the host from the SSH config.
    // Only the RDP file adds a request record.
    const ImportedServers servers = read_import_files(paths, OpensshContext{home.path(), "me"}, cancel);
    QCOMPARE(servers.profiles.size(), std::size_t(2));
    QCOMPARE(servers.profiles[0].protocol, QString("RDP"));
    QCOMPARE(servers.profiles[1].host, QString("jump.example.com"));
    QCOMPARE(servers.rdp_requests.size(), std::size_t(1));
    // With the flag already set, the same call must throw a Failure carrying IMPORT_CANCELLED
    // instead of returning partial results.
    cancel.store(true);
    try {
        read_import_files(paths, OpensshContext{home.path(), "me"}, cancel);
        QFAIL("no failure");
    } catch (const Failure& failure) {
        QCOMPARE(failure.text(), IMPORT_CANCELLED);
    }
}

void RdpFileImportTest::utf16_and_utf8_read_the_same()
{
    // Contains a non-ASCII letter and CRLF line ends, so a wrong decoding would change the user
    // field.
    const QString text = QString::fromUtf8("full address:s:h\r\nusername:s:J\u00f6rg\r\n");
    const QString utf8 = summary(parse_rdp_file(text.toUtf8(), "f").profiles.front());
    // UTF-8 with a BOM, and UTF-16LE with a BOM on the next line, must both give the same summary
    // as plain UTF-8.
    QCOMPARE(summary(parse_rdp_file("\xEF\xBB\xBF" + text.toUtf8(), "f").profiles.front()), utf8);
    QCOMPARE(summary(parse_rdp_file(utf16le_with_bom(text), "f").profiles.front()), utf8);
    // Checks that the letter survived, not merely that the three readings are equally wrong.
    QVERIFY(utf8.contains(QString::fromUtf8("J\u00f6rg")));
}

void RdpFileImportTest::file_that_is_not_a_connection_file()
{
    // A binary file and a file without an address both give no profile and count as one file
    // without a server.
    for (const QString name : {"not-a-config.bin", "no-address.rdp"}) {
        const ImportedServers servers = read_rdp_file(DATA + name);
        QVERIFY2(servers.profiles.empty(), qPrintable(name));
        QCOMPARE(servers.files_without_server, 1);
    }
    // The binary file's lines count as unreadable, while the file that merely lacks an address has
    // no unreadable lines.
    QVERIFY(read_rdp_file(DATA + "not-a-config.bin").unreadable_lines > 0);
    QCOMPARE(read_rdp_file(DATA + "no-address.rdp").unreadable_lines, 0);
}

// A missing file throws rather than returning an empty result. The message starts with the path in
// native separators and continues after ": ".
void RdpFileImportTest::unreadable_file_is_a_failure()
{
    const QString path = DATA + "missing.rdp";
    try {
        read_rdp_file(path);
        QFAIL("no failure");
    } catch (const Failure& failure) {
        QVERIFY2(failure.text().startsWith("Could not read " + QDir::toNativeSeparators(path) + ": "),
                 qPrintable(failure.text()));
    }
}

// The class is declared in this .cpp, so its moc output is included right after.
KESTRUNE_GUILESS_TEST_MAIN(RdpFileImportTest)
#include "test_rdp_file_import.moc"
