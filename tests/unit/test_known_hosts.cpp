/*
 * Checks a store of SSH host keys kept in the OpenSSH known hosts format. from_bytes and load read
 * every line, and to_bytes and save write them all back as they were, adding only a missing final
 * line end. So comments, hashed names, markers, patterns and broken lines that the store does not
 * use survive a rewrite. lookup returns, for one exact name, the first usable key of each type.
 * add appends a plain entry and refuses names that would change how the line reads, and forget
 * removes a name and reports how many lines carried it. Failures to read or write the file carry a
 * text naming the path.
 */
#include "ssh/known_hosts.h"
#include "support/failure_text.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Public keys made by ssh-keygen, with the fingerprints ssh-keygen -lf shows for them.
const QString ED25519 = "AAAAC3NzaC1lZDI1NTE5AAAAIP3zJzBacsYwoAQ3i9AY/XfK0i53Z+Rk/4dkYlKZHm1B";
const QString ED25519_FINGERPRINT = "SHA256:5X0xv+DaIcDQDdeNJWbO8s79e1qfsf8mQsjTceGaakc";
const QString OTHER_ED25519 = "AAAAC3NzaC1lZDI1NTE5AAAAIEJWsrzN8KKw+qVMZR2Rr2BcG+on9M5hk0UYUpoGcJG9";
const QString OTHER_ED25519_FINGERPRINT = "SHA256:lqgU/RzyvuMWexjC/m88bzkZ8x19objN6g7m8yV5jFc";
const QString ECDSA =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBC+lYzOkDziqtUPGKuOi9chENp9EB41bfq7fgSXX"
    "eBglzCph64qGhCAbR6KOYGb3o7G41zLd10mxFplZAnnONd0=";
const QString ECDSA_FINGERPRINT = "SHA256:2AytoG4bSACeat2FS2gv7Ltk5o2xj59NNSaAZVXh/B8";

HostKey key(const QString& type, const QString& base64)
{
    // The blob is the decoded base64 key, and the type text is passed on as given.
    return HostKey(type, QByteArray::fromBase64(base64.toLatin1()));
}

// Every kind of line the OpenSSH format allows, most of which this store only carries along.
QByteArray sample_file()
{
    // The arg call fills %1 with ED25519, %2 with OTHER_ED25519 and %3 with ECDSA.
    return QString("# known hosts of the team\n"
                   "a.example ssh-ed25519 %1\n"
                   "b.example,[b.example]:2222 ecdsa-sha2-nistp256 %3 old server\n"
                   "|1|F1E1KeoE/eEWhi10WpGv4OdiO6Y=|3988QV0VE8wmZL7suNrYQLITLCg= ssh-ed25519 %2\n"
                   "@revoked c.example ssh-ed25519 %2\n"
                   "*.example ssh-ed25519 %2\n"
                   "!d.example,d.example ssh-ed25519 %1\n"
                   "e.example ssh-ed25519 not-base64!\n"
                   "f.example ssh-rsa %1\n"
                   "\n"
                   "g.example\tssh-ed25519\t%1\r\n"
                   "a.example ssh-ed25519 %2\n"
                   "a.example ecdsa-sha2-nistp256 %3\n"
                   "   \n")
        .arg(ED25519, OTHER_ED25519, ECDSA)
        .toUtf8();
}

}  // namespace

using KeyMap = std::map<QString, HostKey>;
// KeyMap is used as a QTest column, so it must be registered as a meta-type.
Q_DECLARE_METATYPE(KeyMap)

class KnownHostsTest : public QObject {
    Q_OBJECT
private slots:
    void entry_name_data();
    void entry_name();
    void fingerprint_data();
    void fingerprint();
    void lookup_data();
    void lookup();
    void rewrites_every_line_unchanged_data();
    void rewrites_every_line_unchanged();
    void add_appends_an_entry();
    void forget_takes_out_one_name_data();
    void forget_takes_out_one_name();
    void add_refuses_names_that_change_the_line_data();
    void add_refuses_names_that_change_the_line();
    void save_replaces_the_file();
    void save_failure_has_a_text();
    void load_failure_has_a_text();
};

void KnownHostsTest::entry_name_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");
    QTest::newRow("port 22") << "server.example" << 22 << "server.example";
    // A port other than 22 puts the host in brackets, followed by a colon and the port.
    QTest::newRow("port 2222") << "server.example" << 2222 << "[server.example]:2222";
    QTest::newRow("case kept") << "Server.EXAMPLE" << 22 << "Server.EXAMPLE";
    QTest::newRow("address, other port") << "10.1.2.3" << 2022 << "[10.1.2.3]:2022";
    QTest::newRow("IPv6") << "::1" << 2222 << "[::1]:2222";
}

void KnownHostsTest::entry_name()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, name);
    QCOMPARE(known_hosts_entry_name(host, port), name);
}

void KnownHostsTest::fingerprint_data()
{
    QTest::addColumn<QString>("base64");
    QTest::addColumn<QString>("fingerprint");
    QTest::newRow("ed25519") << ED25519 << ED25519_FINGERPRINT;
    QTest::newRow("other ed25519") << OTHER_ED25519 << OTHER_ED25519_FINGERPRINT;
    QTest::newRow("ecdsa") << ECDSA << ECDSA_FINGERPRINT;
}

void KnownHostsTest::fingerprint()
{
    QFETCH(QString, base64);
    QFETCH(QString, fingerprint);
    // The type "any" shows that the fingerprint depends on the blob alone.
    const QString shown = key("any", base64).fingerprint();
    QCOMPARE(shown, fingerprint);
    // "SHA256:" has 7 characters, and a 32-byte digest in base64 without padding has 43.
    QCOMPARE(shown.size(), 7 + 43);
}

void KnownHostsTest::lookup_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<KeyMap>("keys");
    const HostKey ed25519 = key("ssh-ed25519", ED25519);
    const HostKey ecdsa = key("ecdsa-sha2-nistp256", ECDSA);
    // a.example has three lines: ed25519, another ed25519 and ecdsa. The second ed25519 key is
    // ignored because one of that type was already found.
    QTest::newRow("first key of a type counts, others add types")
        << "a.example" << KeyMap{{"ssh-ed25519", ed25519}, {"ecdsa-sha2-nistp256", ecdsa}};
    // Each name in a comma list counts, and the bracketed name matches only with port 2222.
    QTest::newRow("one of several names") << "[b.example]:2222" << KeyMap{{"ecdsa-sha2-nistp256", ecdsa}};
    QTest::newRow("other port not meant") << "[b.example]:22" << KeyMap{};
    // Names are compared exactly, case included.
    QTest::newRow("name is exact") << "A.example" << KeyMap{};
    // The only line naming c.example carries the @revoked marker, and such a line yields no key.
    QTest::newRow("marker line not trusted") << "c.example" << KeyMap{};
    // *.example is not used as a pattern.
    QTest::newRow("pattern not matched") << "x.example" << KeyMap{};
    QTest::newRow("negation not a name") << "!d.example" << KeyMap{};
    // d.example matches on the line where its other name is negated, and yields that line's key.
    QTest::newRow("name beside a negation") << "d.example" << KeyMap{{"ssh-ed25519", ed25519}};
    QTest::newRow("undecodable key") << "e.example" << KeyMap{};
    // f.example's line says ssh-rsa but holds the ED25519 blob, so it is skipped.
    QTest::newRow("type that is not the blob's") << "f.example" << KeyMap{};
    // Tabs between fields and a CR before the line end are accepted.
    QTest::newRow("tabs and CR LF") << "g.example" << KeyMap{{"ssh-ed25519", ed25519}};
    QTest::newRow("unknown") << "z.example" << KeyMap{};
}

void KnownHostsTest::lookup()
{
    QFETCH(QString, name);
    QFETCH(KeyMap, keys);
    const KeyMap found = KnownHosts::from_bytes(sample_file()).lookup(name);
    // The sizes are equal and every expected key is present, so no extra type was found.
    QCOMPARE(found.size(), keys.size());
    for (const auto& [type, expected] : keys) {
        QVERIFY2(found.count(type), qPrintable(type));
        QCOMPARE(found.at(type), expected);
    }
}

void KnownHostsTest::rewrites_every_line_unchanged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("all kinds of lines") << sample_file() << sample_file();
    // Dropping the final "\n" leaves the last blank line without its end, and writing puts the end
    // back.
    QTest::newRow("last line without its end") << sample_file().chopped(1) << sample_file();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // A file of one empty line keeps that line.
    QTest::newRow("one empty line") << QByteArray("\n") << QByteArray("\n");
}

void KnownHostsTest::rewrites_every_line_unchanged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, written);
    QCOMPARE(KnownHosts::from_bytes(bytes).to_bytes(), written);
}

void KnownHostsTest::add_appends_an_entry()
{
    KnownHosts store = KnownHosts::from_bytes(sample_file());
    // New entries go after all existing lines, in the order of the calls, each written as name,
    // type and base64 key.
    store.add("[a.example]:2222", key("ssh-ed25519", OTHER_ED25519));
    store.add("a.example", key("ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQAB"));
    QCOMPARE(store.to_bytes(), sample_file() + "[a.example]:2222 ssh-ed25519 " + OTHER_ED25519.toUtf8() +
                                   "\na.example ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB\n");
    QCOMPARE(store.lookup("[a.example]:2222").at("ssh-ed25519"), key("ssh-ed25519", OTHER_ED25519));
    // a.example now has ed25519 and ecdsa from the file plus the added ssh-rsa, which makes 3
    // types.
    QCOMPARE(store.lookup("a.example").size(), std::size_t(3));
    // Reading the written bytes again finds the added key.
    const KnownHosts reread = KnownHosts::from_bytes(store.to_bytes());
    QCOMPARE(reread.lookup("[a.example]:2222").at("ssh-ed25519"), key("ssh-ed25519", OTHER_ED25519));
}

void KnownHostsTest::forget_takes_out_one_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("named");
    QTest::addColumn<QByteArray>("written");
    // a.example stands alone on three lines, so forget reports 3 and drops them whole. On the b
    // line only "[b.example]:2222" and its comma go, and the "old server" text stays.
    const QByteArray file = sample_file();
    // Every line of a.example goes, patterns, hashes and markers that merely match stay.
    QTest::newRow("a name on lines of its own")
        << "a.example" << 3
        << QByteArray(file).replace("a.example ssh-ed25519 " + ED25519.toUtf8() + "\n", "")
               .replace("a.example ssh-ed25519 " + OTHER_ED25519.toUtf8() + "\n", "")
               .replace("a.example ecdsa-sha2-nistp256 " + ECDSA.toUtf8() + "\n", "");
    // A line that names another host as well keeps it, and the rest of the line as it was.
    QTest::newRow("a name beside another")
        << "[b.example]:2222" << 1
        << QByteArray(file).replace("b.example,[b.example]:2222 ecdsa", "b.example ecdsa");
    // Only the plain name is removed; the negated name and the rest of the line stay.
    QTest::newRow("the plain name of a negated pair") << "d.example" << 1
                                                      << QByteArray(file).replace("!d.example,d.example", "!d.example");
    // The @revoked line is not counted as carrying c.example, so forget returns 0 and nothing
    // changes.
    QTest::newRow("a name nothing is stored under") << "c.example" << 0 << file;
}

void KnownHostsTest::forget_takes_out_one_name()
{
    QFETCH(QString, name);
    QFETCH(int, named);
    QFETCH(QByteArray, written);
    KnownHosts store = KnownHosts::from_bytes(sample_file());
    QCOMPARE(store.forget(name), named);
    QCOMPARE(store.to_bytes(), written);
    QVERIFY(store.lookup(name).empty());
    // The name stays gone after the written bytes are read again.
    QVERIFY(KnownHosts::from_bytes(store.to_bytes()).lookup(name).empty());
    // The other names keep their keys.
    if (name == "[b.example]:2222")
        QCOMPARE(store.lookup("b.example").at("ecdsa-sha2-nistp256"), key("ecdsa-sha2-nistp256", ECDSA));
    // Forgetting another name leaves both key types of a.example in place.
    if (name != "a.example")
        QCOMPARE(store.lookup("a.example").size(), std::size_t(2));
}

void KnownHostsTest::add_refuses_names_that_change_the_line_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("blank") << "a b";
    QTest::newRow("comma") << "a,b";
    // The name holds a line end followed by a whole second entry; refusing it keeps that entry
    // from being written.
    QTest::newRow("line end") << "a\nb.example ssh-ed25519 " + ED25519;
    QTest::newRow("tab") << "a\tb";
    QTest::newRow("empty") << "";
    QTest::newRow("comment") << "#a";
    QTest::newRow("marker") << "@cert-authority";
    QTest::newRow("hashed") << "|1|x|y";
    QTest::newRow("negation") << "!a";
    QTest::newRow("pattern") << "a*";
}

void KnownHostsTest::add_refuses_names_that_change_the_line()
{
    QFETCH(QString, name);
    KnownHosts store;
    // failure_of gives the failure text, which quotes the refused name.
    QCOMPARE(failure_of([&] { store.add(name, key("ssh-ed25519", ED25519)); }),
             "Cannot store a host key under the name \"" + name + "\"");
    // Nothing was added after the refusal.
    QCOMPARE(store.to_bytes(), QByteArray());
}

void KnownHostsTest::save_replaces_the_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("known_hosts");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // This content is not an entry, but the store keeps it as a line it carries along.
    old.write("stale content that is much longer than what replaces it\n");
    old.close();
    KnownHosts store = KnownHosts::load(path);
    store.add("h.example", key("ssh-ed25519", ED25519));
    store.save(path);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The old line comes first, then the new entry.
    QCOMPARE(saved.readAll(), "stale content that is much longer than what replaces it\nh.example ssh-ed25519 " +
                                  ED25519.toUtf8() + "\n");
    // Hidden is included so that dot files count too; only known_hosts is left, with no temporary
    // or backup file beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"known_hosts"});
}

void KnownHostsTest::save_failure_has_a_text()
{
    QTemporaryDir dir;
    // The folder cannot be made where a file stands.
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir.filePath("blocker/known_hosts");
    const QString failure = failure_of([&] { KnownHosts().save(path); });
    QVERIFY2(failure.startsWith("Cannot write the known hosts file " + path + ": "), qPrintable(failure));
    // Nothing is created at the path when the save fails.
    QVERIFY(!QFile::exists(path));
}

void KnownHostsTest::load_failure_has_a_text()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("known_hosts");
    // A missing file is a failure, not an empty store, and the text ends with missing_file_text().
    QCOMPARE(failure_of([&] { KnownHosts::load(path); }),
             "Cannot read the known hosts file " + path + ": " + missing_file_text());
}

KESTRUNE_GUILESS_TEST_MAIN(KnownHostsTest)
#include "test_known_hosts.moc"
