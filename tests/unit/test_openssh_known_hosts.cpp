/*
 * Tests the reading of OpenSSH known_hosts data into OpensshKnownHosts and the trust verdict that
 * HostKeyTrust gives when it is combined with the program's own KnownHosts store. initTestCase
 * must run first: it makes three real keys with ssh-keygen in a temporary directory, and without
 * it keys_ stays empty. Each test puts those key lines in place of placeholders in known_hosts
 * text, then parses it with from_bytes or load. The tests then check host names, bracketed ports,
 * patterns and negation, names hashed by ssh-keygen -H, revoked entries, and how the two files
 * rank against each other.
 */
#include "ssh/host_key_trust.h"
#include "support/key_tools.h"
#include "support/test_environment.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// Public keys of three kinds, made once by ssh-keygen: "a" and "b" of type ed25519, "r" rsa.
struct Keys {
    // Each field holds one public key as "type base64", with the trailing comment removed.
    QString a, b, r;
};

// Returns an empty string when key_tools::make_openssh_key reports any text, which is treated as
// an error; initTestCase checks for that empty result.
QString public_line(const QTemporaryDir& dir, const QString& name, const QString& type)
{
    const QString path = dir.filePath(name);
    if (!key_tools::make_openssh_key(path, type).isEmpty())
        return {};
    QFile file(path + ".pub");
    file.open(QIODevice::ReadOnly);
    // Removing the comment leaves exactly two space-separated fields, the form that host_key and
    // the placeholder swaps rely on.
    return key_tools::without_comment(QString::fromUtf8(file.readAll()).trimmed());
}

// Splits "type base64" at spaces and decodes the second field, so the line must have at least two
// fields.
HostKey host_key(const QString& line)
{
    const QStringList fields = line.split(' ');
    return HostKey(fields[0], QByteArray::fromBase64(fields[1].toLatin1()));
}

// std::map iterates its keys in sorted order, so "ssh-ed25519" always comes before "ssh-rsa",
// matching the order of the expected lists.
QStringList types(const std::map<QString, HostKey>& keys)
{
    QStringList names;
    for (const auto& [type, key] : keys)
        names << type;
    return names;
}

}  // namespace

class OpensshKnownHostsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void names_and_patterns_data();
    void names_and_patterns();
    void hashed_names_made_by_ssh_keygen();
    void revoked_keys_data();
    void revoked_keys();
    void verdict_of_both_files_data();
    void verdict_of_both_files();
    void missing_file_holds_nothing();

private:
    // Owns the generated key files for the whole test case; keys_ holds their public lines.
    QTemporaryDir dir_;
    Keys keys_;
};

void OpensshKnownHostsTest::initTestCase()
{
    keys_ = {public_line(dir_, "a", "ed25519"), public_line(dir_, "b", "ed25519"), public_line(dir_, "r", "rsa")};
    // Stops the whole test case if any of the three keys could not be made, since every later row
    // depends on them.
    QVERIFY(!keys_.a.isEmpty() && !keys_.b.isEmpty() && !keys_.r.isEmpty());
}

void OpensshKnownHostsTest::names_and_patterns_data()
{
    // Lines with KEY_A and KEY_R standing for the keys (BLOB_A for the base64 of A alone); the host
    // and port looked up; the key types found for it.
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("found");
    const QStringList ed{"ssh-ed25519"};
    QTest::newRow("plain name") << "web.example KEY_A" << "web.example" << 22 << ed;
    QTest::newRow("name in upper case") << "web.example KEY_A" << "WEB.example" << 22 << ed;
    // An entry without brackets only covers port 22; 2222 needs the "[host]:port" form.
    QTest::newRow("other port needs brackets") << "web.example KEY_A" << "web.example" << 2222 << QStringList();
    QTest::newRow("bracketed port") << "[web.example]:2222 KEY_A" << "web.example" << 2222 << ed;
    // The bracketed form with port 22 does not match a lookup on port 22.
    QTest::newRow("bracketed 22 is not the plain name") << "[web.example]:22 KEY_A" << "web.example" << 22 << QStringList();
    QTest::newRow("list of names") << "db,web.example,10.0.0.5 KEY_A" << "10.0.0.5" << 22 << ed;
    QTest::newRow("wildcard") << "*.example KEY_A" << "web.example" << 22 << ed;
    QTest::newRow("question mark") << "web?.example KEY_A" << "web1.example" << 22 << ed;
    // A negated pattern in the list removes the host even though the wildcard before it matched.
    QTest::newRow("negation wins") << "*.example,!web.example KEY_A" << "web.example" << 22 << QStringList();
    QTest::newRow("two types") << "web.example KEY_A\nweb.example KEY_R" << "web.example" << 22
                               << QStringList{"ssh-ed25519", "ssh-rsa"};
    QTest::newRow("comment and blank lines") << "# web.example KEY_A\n\n   \nweb.example KEY_R" << "web.example" << 22
                                             << QStringList{"ssh-rsa"};
    // Certificate-authority lines are never returned as trusted keys.
    QTest::newRow("certificate authority is left aside") << "@cert-authority *.example KEY_A" << "web.example" << 22
                                                         << QStringList();
    QTest::newRow("revoked key is not trusted") << "@revoked web.example KEY_A" << "web.example" << 22 << QStringList();
    // The blob is A's ed25519 key but is labelled ssh-rsa, so the mismatch yields no key.
    QTest::newRow("type that does not match the blob") << "web.example ssh-rsa BLOB_A" << "web.example" << 22
                                                      << QStringList();
    QTest::newRow("broken base64") << "web.example ssh-ed25519 !!!" << "web.example" << 22 << QStringList();
}

void OpensshKnownHostsTest::names_and_patterns()
{
    QFETCH(QString, lines);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QStringList, found);
    // section(' ', 1) takes only the base64 field of A, so BLOB_A can be paired with a different
    // type name.
    lines.replace("BLOB_A", keys_.a.section(' ', 1)).replace("KEY_A", keys_.a).replace("KEY_R", keys_.r);
    // The trailing newline ends the last line the way a file would.
    const OpensshKnownHosts file = OpensshKnownHosts::from_bytes(lines.toUtf8() + "\n");
    QCOMPARE(types(file.trusted(host, port)), found);
}

void OpensshKnownHostsTest::hashed_names_made_by_ssh_keygen()
{
    QTemporaryDir home;
    const QString path = home.filePath("known_hosts");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Writes two plain-name entries, one of them bracketed with port 2222, so that ssh-keygen -H
    // has names to hash in place.
    file.write(("web.example " + keys_.a + "\n[10.0.0.5]:2222 " + keys_.r + "\n").toUtf8());
    file.close();
    const key_tools::Run hashed = key_tools::run("ssh-keygen", {"-H", "-f", path});
    QVERIFY2(hashed.ok(), hashed.errors.constData());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Confirms that hashing took place: the plain name is gone and the file starts with the "|1|"
    // hashed-host marker.
    QVERIFY2(!bytes.contains("web.example") && bytes.startsWith("|1|"), bytes.constData());

    const OpensshKnownHosts store = OpensshKnownHosts::load(path);
    QCOMPARE(types(store.trusted("web.example", 22)), QStringList{"ssh-ed25519"});
    QCOMPARE(store.trusted("web.example", 22).at("ssh-ed25519"), host_key(keys_.a));
    QCOMPARE(types(store.trusted("10.0.0.5", 2222)), QStringList{"ssh-rsa"});
    QVERIFY(store.trusted("10.0.0.5", 22).empty());
    QVERIFY(store.trusted("web.example", 2222).empty());
    QVERIFY(store.trusted("other.example", 22).empty());
}

void OpensshKnownHostsTest::revoked_keys_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("revoked");
    QTest::newRow("for the host") << "@revoked web.example KEY_A" << "web.example" << true;
    QTest::newRow("for every host") << "@revoked * KEY_A" << "db.example" << true;
    QTest::newRow("for another host") << "@revoked db.example KEY_A" << "web.example" << false;
    QTest::newRow("another key") << "@revoked web.example KEY_B" << "web.example" << false;
    QTest::newRow("trusted, not revoked") << "web.example KEY_A" << "web.example" << false;
}

void OpensshKnownHostsTest::revoked_keys()
{
    QFETCH(QString, lines);
    QFETCH(QString, host);
    QFETCH(bool, revoked);
    lines.replace("KEY_A", keys_.a).replace("KEY_B", keys_.b);
    const OpensshKnownHosts file = OpensshKnownHosts::from_bytes(lines.toUtf8());
    // The query always uses port 22 and key A, so the "another key" row, which revokes B, must
    // come out false.
    QCOMPARE(file.revoked(host, 22, host_key(keys_.a)), revoked);
}

void OpensshKnownHostsTest::verdict_of_both_files_data()
{
    // What each file holds for the host ("A", "B", "R", "revoked A" or nothing); the key the
    // server presents is always A.
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("openssh");
    QTest::addColumn<int>("verdict");
    const int trusted = int(HostKeyTrust::Verdict::trusted);
    const int changed = int(HostKeyTrust::Verdict::changed);
    const int revoked = int(HostKeyTrust::Verdict::revoked);
    const int unknown = int(HostKeyTrust::Verdict::unknown);
    QTest::newRow("neither") << "" << "" << unknown;
    QTest::newRow("ours") << "A" << "" << trusted;
    QTest::newRow("OpenSSH's") << "" << "A" << trusted;
    QTest::newRow("ours changed") << "B" << "" << changed;
    QTest::newRow("OpenSSH's changed") << "" << "B" << changed;
    // The program's own file is consulted first; its match on A decides the verdict even though
    // the OpenSSH file holds B.
    QTest::newRow("ours speaks first") << "A" << "B" << trusted;
    QTest::newRow("ours changed, OpenSSH's not") << "B" << "A" << changed;
    // Only an rsa key is stored while ed25519 is presented, so the verdict is unknown rather than
    // changed.
    QTest::newRow("another type only") << "R" << "R" << unknown;
    // A revocation in the OpenSSH file overrides a trusting entry in the program's own file.
    QTest::newRow("revoked whatever ours says") << "A" << "revoked A" << revoked;
}

void OpensshKnownHostsTest::verdict_of_both_files()
{
    QFETCH(QString, own);
    QFETCH(QString, openssh);
    QFETCH(int, verdict);
    // Builds one "[web.example]:2200" line. An empty description gives empty bytes, meaning an
    // empty file, and a "revoked " prefix becomes the "@revoked" marker.
    const auto line = [this](QString held) {
        if (held.isEmpty())
            return QByteArray();
        const QString marker = held.startsWith("revoked ") ? "@revoked " : "";
        held.remove("revoked ");
        // Any description other than A or B, after the prefix is removed, selects the rsa key.
        const QString key = held == "A" ? keys_.a : held == "B" ? keys_.b : keys_.r;
        return (marker + "[web.example]:2200 " + key + "\n").toUtf8();
    };
    const HostKeyTrust trust(KnownHosts::from_bytes(line(own)), OpensshKnownHosts::from_bytes(line(openssh)));
    // The verdict is compared as an int because the data column stores ints.
    QCOMPARE(int(trust.judge("web.example", 2200, host_key(keys_.a))), verdict);
}

void OpensshKnownHostsTest::missing_file_holds_nothing()
{
    // A path that does not exist gives an empty store instead of a failure.
    const OpensshKnownHosts store = OpensshKnownHosts::load(dir_.filePath("absent"));
    QVERIFY(store.empty());
    QVERIFY(store.trusted("web.example", 22).empty());
}

KESTRUNE_GUILESS_TEST_MAIN(OpensshKnownHostsTest)
#include "test_openssh_known_hosts.moc"
