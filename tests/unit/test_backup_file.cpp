/*
 * Tests backup_file, which turns a list of connection profiles into an encrypted file and back. A
 * file is a five-byte magic, a 16-byte salt and a 12-byte nonce, followed by ciphertext and a tag.
 * The key comes from derive_key on the password and salt. seal and unseal also take the app name,
 * and a file sealed under one name does not open under the other. Fixed salt and nonce give known
 * answers, while export_bytes draws fresh ones on each call. Every refusal is a Failure whose text
 * the tests compare, and an empty text marks the authentication failure.
 */
#include "common/failure.h"
#include "backup/backup_file.h"
#include "support/backup_samples.h"
#include "support/test_environment.h"

#include <optional>

namespace {

const QString BRANDED = "Tolvane Kestrune";
const QString UNBRANDED = "Kestrune";
// Fixed salt and nonce of the sizes a file holds, 16 and 12 bytes, so seal gives the same bytes on
// every run.
const QByteArray SALT = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray NONCE = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab");
// The password holds a non-ASCII character, so the derived key shows how the text is encoded
// before derivation.
const QString SNOWMAN_PASSWORD = QString::fromUtf8("correct horse ☃");

// The text of the Failure a call throws; fails the test when it throws none.
template <typename Call>
std::optional<QString> failure_text(Call call)
{
    try {
        call();
    } catch (const Failure& failure) {
        return failure.text();
    }
    // Only Failure is caught, so any other exception leaves the test. nullopt means the call
    // returned normally, and callers must check for it themselves.
    return std::nullopt;
}

}  // namespace

class BackupFileTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void derive_key_data();
    void derive_key();
    void known_answer_data();
    void known_answer();
    void export_layout_of_empty_list();
    void exports_draw_new_salt_and_nonce();
    void plaintext_is_exact();
    void round_trip_keeps_every_field_and_order();
    void jump_hosts_and_tunnels_travel_in_backups();
    void empty_password_is_a_password();
    void refused_files_data();
    void refused_files();
    void plaintext_elements_data();
    void plaintext_elements();
    void plaintext_refusals_data();
    void plaintext_refusals();

private:
    // Sealed once from the sample profiles with password "pw". Tests that need fresh randomness
    // export again instead of reusing it.
    QByteArray branded_backup;
};

void BackupFileTest::initTestCase()
{
    // initTestCase runs once before every test function, so all readers of branded_backup see one
    // salt and nonce.
    branded_backup = backup_file::export_bytes(backup_sample_profiles(), "pw", BRANDED);
}

// Expected keys come from Python's hashlib.scrypt and `openssl kdf ... SCRYPT`, which agree.
void BackupFileTest::derive_key_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<QByteArray>("key");
    // RFC 7914, section 12, fourth vector; its first 32 bytes are the 32-byte output.
    QTest::newRow("RFC 7914") << "pleaseletmein" << QByteArray("SodiumChloride")
                              << QByteArray::fromHex("7023bdcb3afd7348461c06cd81fd38eb"
                                                     "fda8fbba904f8e3ea9b543f6545da1f2");
    QTest::newRow("non-ASCII password as UTF-8")
        << SNOWMAN_PASSWORD << SALT
        << QByteArray::fromHex("67bf0373e66ce815bed506e56c877980c65943ba4a89a3382b4aac5e63861318");
    // An empty QString derives a key like any other password and is not refused.
    QTest::newRow("empty password")
        << QString() << SALT
        << QByteArray::fromHex("d31bf6e15b170b6246f99f2a17f3cb365e25acee028c25b9a242ac86dd422e86");
}

void BackupFileTest::derive_key()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, salt);
    QFETCH(QByteArray, key);
    // Hex on both sides makes a mismatch print readably.
    QCOMPARE(backup_file::derive_key(password, salt).toHex(), key.toHex());
}

// Whole files made by Python's hashlib.scrypt with the cryptography package's AESGCM.
void BackupFileTest::known_answer_data()
{
    QTest::addColumn<QString>("app_name");
    QTest::addColumn<QByteArray>("file");
    // The two files share magic, salt and nonce, and their first two ciphertext bytes match too.
    // They differ only in the final 16 bytes, so the app name changes the tag but not the
    // encrypted text.
    QTest::newRow("branded") << BRANDED
                             << QByteArray::fromHex("514f524e32000102030405060708090a0b0c0d0e0f"
                                                    "a0a1a2a3a4a5a6a7a8a9aaab"
                                                    "a373eef65fccfd7bd5512b66fa69c9b65a5a");
    QTest::newRow("unbranded") << UNBRANDED
                               << QByteArray::fromHex("514f524e32000102030405060708090a0b0c0d0e0f"
                                                      "a0a1a2a3a4a5a6a7a8a9aaab"
                                                      "a3733778ba1a46f68a5f04942b1d1433ea17");
}

void BackupFileTest::known_answer()
{
    QFETCH(QString, app_name);
    QFETCH(QByteArray, file);
    // Checks both directions: sealing "[]" gives the file exactly, and unsealing the file gives
    // "[]" back.
    QCOMPARE(backup_file::seal("[]", SNOWMAN_PASSWORD, app_name, SALT, NONCE).toHex(), file.toHex());
    QCOMPARE(backup_file::unseal(file, SNOWMAN_PASSWORD, app_name), QByteArray("[]"));
}

void BackupFileTest::export_layout_of_empty_list()
{
    const QByteArray file = backup_file::export_bytes({}, "pw", BRANDED);
    // 51 = 5 magic + 16 salt + 12 nonce + 2 ciphertext bytes for "[]" + 16 tag.
    QCOMPARE(file.size(), 51);
    QCOMPARE(file.left(5), QByteArray("QORN2"));
    // Sealing "[]" again with the salt and nonce read at their offsets gives the same bytes, so
    // they sit where a reader looks for them and the rest is ciphertext and tag.
    QCOMPARE(backup_file::seal("[]", "pw", BRANDED, file.mid(5, 16), file.mid(21, 12)).toHex(),
             file.toHex());
    // An empty list restores to zero profiles, not a failure.
    QCOMPARE(backup_file::restore_bytes(file, "pw", BRANDED).size(), 0);
}

void BackupFileTest::exports_draw_new_salt_and_nonce()
{
    const QByteArray again = backup_file::export_bytes(backup_sample_profiles(), "pw", BRANDED);
    QCOMPARE(again.size(), branded_backup.size());
    // Two exports of the same profiles differ in salt and nonce but keep the same length.
    QVERIFY(again.mid(5, 16) != branded_backup.mid(5, 16));
    QVERIFY(again.mid(21, 12) != branded_backup.mid(21, 12));
    // Both still unseal to the same plaintext.
    QCOMPARE(backup_file::unseal(again, "pw", BRANDED), backup_sample_plaintext());
    QCOMPARE(backup_file::unseal(branded_backup, "pw", BRANDED), backup_sample_plaintext());
}

void BackupFileTest::plaintext_is_exact()
{
    QCOMPARE(backup_file::plaintext({}), QByteArray("[]"));
    QCOMPARE(backup_file::plaintext(backup_sample_profiles()), backup_sample_plaintext());
    // The overhead is 49 bytes (5 + 16 + 12 + 16), and the ciphertext is exactly as long as the
    // plaintext.
    QCOMPARE(branded_backup.size(), 49 + backup_sample_plaintext().size());
}

void BackupFileTest::round_trip_keeps_every_field_and_order()
{
    const ConnectionList restored = backup_file::restore_bytes(branded_backup, "pw", BRANDED);
    // profiles_text renders every field in list order, so equal texts mean no field or position
    // was lost.
    QCOMPARE(profiles_text(restored), profiles_text(backup_sample_profiles()));
}

void BackupFileTest::jump_hosts_and_tunnels_travel_in_backups()
{
    ConnectionList profiles = backup_sample_profiles();
    // One jump host is another profile's id and one is a plain user@host:port string. The tunnels
    // cover both the local and the dynamic kind, with enabled on and off.
    profiles[1]->jump_hosts = QStringList{profiles[0]->id, "ops@gw.example:2200"};
    profiles[0]->tunnels = TunnelList{Tunnel{Tunnel::Kind::local, true, "", 15432, "db", 5432},
                                      Tunnel{Tunnel::Kind::dynamic, false, "127.0.0.1", 1080, "", 0}};
    const QByteArray file = backup_file::export_bytes(profiles, "pw", BRANDED);
    // In the plaintext the jump host list is written with a space after the colon, and the
    // referenced id comes first.
    QVERIFY(backup_file::unseal(file, "pw", BRANDED).contains("\"jump_hosts\": [\"" + profiles[0]->id.toUtf8()));
    const ConnectionList restored = backup_file::restore_bytes(file, "pw", BRANDED);
    QCOMPARE(profiles_text(restored), profiles_text(profiles));
    QCOMPARE(restored[1]->jump_hosts, profiles[1]->jump_hosts);
    QCOMPARE(restored[0]->tunnels, profiles[0]->tunnels);
}

void BackupFileTest::empty_password_is_a_password()
{
    const QByteArray file = backup_file::export_bytes(backup_sample_profiles(), QString(), BRANDED);
    QCOMPARE(profiles_text(backup_file::restore_bytes(file, QString(), BRANDED)),
             profiles_text(backup_sample_profiles()));
    // Opening with "pw" fails with the empty authentication text, so the empty password really
    // sealed the file.
    QCOMPARE(failure_text([&] { backup_file::unseal(file, "pw", BRANDED); }), QString(""));
}

void BackupFileTest::refused_files_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("app_name");
    QTest::addColumn<QString>("error");

    const QByteArray good = branded_backup;
    const QString incomplete = "The backup file is incomplete: too short to hold salt, nonce and tag";
    // Copies the good file and toggles the lowest bit of one byte.
    auto flipped = [&](int offset) {
        QByteArray bytes = good;
        bytes[offset] = char(bytes[offset] ^ 0x01);
        return bytes;
    };
    // An empty error is the authentication failure; the caller shows its sentence alone.
    QTest::newRow("wrong password") << good << "Pw" << BRANDED << "";
    QTest::newRow("empty password") << good << "" << BRANDED << "";
    QTest::newRow("branded file, unbranded reader") << good << "pw" << UNBRANDED << "";
    QTest::newRow("unbranded file, branded reader")
        << backup_file::export_bytes(backup_sample_profiles(), "pw", UNBRANDED) << "pw" << BRANDED
        << "";
    // Offset 5 is the first salt byte, 32 the last nonce byte and 33 the first ciphertext byte.
    // Each change fails authentication rather than parsing.
    QTest::newRow("salt changed") << flipped(5) << "pw" << BRANDED << "";
    QTest::newRow("nonce changed") << flipped(32) << "pw" << BRANDED << "";
    QTest::newRow("ciphertext changed") << flipped(33) << "pw" << BRANDED << "";
    QTest::newRow("tag changed") << flipped(good.size() - 1) << "pw" << BRANDED << "";
    // A length change that leaves at least 49 bytes still reaches decryption and fails there with
    // the empty text.
    QTest::newRow("byte appended") << good + 'x' << "pw" << BRANDED << "";
    QTest::newRow("last byte cut") << good.left(good.size() - 1) << "pw" << BRANDED << "";
    // 48 bytes is one short of the 49-byte minimum (magic, salt, nonce and tag), so the file is
    // refused before decryption. Five bytes of magic alone are refused the same way.
    QTest::newRow("48 bytes") << good.left(48) << "pw" << BRANDED << incomplete;
    QTest::newRow("magic alone") << QByteArray("QORN2") << "pw" << BRANDED << incomplete;
    // Fewer than five bytes, or a first five bytes other than the exact magic, count as not a
    // backup. The comparison is case-sensitive, and the digit in the magic must match too.
    QTest::newRow("3 bytes") << QByteArray("QOR") << "pw" << BRANDED << "Not a Tolvane backup";
    QTest::newRow("empty file") << QByteArray() << "pw" << BRANDED << "Not a Tolvane backup";
    QTest::newRow("older version") << "QORN1" + good.mid(5) << "pw" << BRANDED
                                   << "Not a Tolvane backup";
    QTest::newRow("lower-case magic") << "qorn2" + good.mid(5) << "pw" << BRANDED
                                      << "Not a Tolvane backup";
    // A plain connections file is refused the same way.
    QTest::newRow("profile file") << QByteArray("[\r\n]") << "pw" << BRANDED
                                  << "Not a Tolvane backup";
}

void BackupFileTest::refused_files()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, password);
    QFETCH(QString, app_name);
    QFETCH(QString, error);
    const auto text = failure_text([&] { backup_file::restore_bytes(file, password, app_name); });
    // nullopt means restore_bytes accepted the file.
    QVERIFY2(text.has_value(), "the file was accepted");
    QCOMPARE(*text, error);
}

void BackupFileTest::plaintext_elements_data()
{
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<QByteArray>("expected");

    // Connection's constructor supplies the defaults that an entry holding only id, host and name
    // must restore to.
    Connection defaults("A", "h");
    defaults.id = "id-1";
    QTest::newRow("missing fields take defaults")
        << QByteArray(R"([{"id": "id-1", "host": "h", "name": "A"}])")
        << profiles_text({std::make_shared<Connection>(defaults)});
    // Unknown keys, even ones holding objects, are ignored rather than refused.
    QTest::newRow("unknown names dropped")
        << QByteArray(R"([{"name": "A", "colour": "red", "host": "h", "id": "id-1", "x": {}}])")
        << profiles_text({std::make_shared<Connection>(defaults)});

    Connection plain(QString::fromUtf8("Müller"), "h");
    plain.id = "id-2";
    plain.port = 22;
    // Leading newlines, spaces, CRLF, no spaces after colons, and raw UTF-8 non-ASCII text all
    // parse to the same profile.
    QTest::newRow("other layout, plain UTF-8")
        << QByteArray("\n[ {\"name\":\"Müller\",\n  \"host\":\"h\",\"port\":22,\"id\":\"id-2\"} ]\r\n")
        << profiles_text({std::make_shared<Connection>(plain)});
}

void BackupFileTest::plaintext_elements()
{
    QFETCH(QByteArray, plaintext);
    QFETCH(QByteArray, expected);
    // seal with fixed salt and nonce wraps any plaintext in a valid file. That lets restore's
    // parsing be fed JSON that export never writes.
    const QByteArray file = backup_file::seal(plaintext, "pw", BRANDED, SALT, NONCE);
    QCOMPARE(profiles_text(backup_file::restore_bytes(file, "pw", BRANDED)), expected);
}

void BackupFileTest::plaintext_refusals_data()
{
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<QString>("error");
    // A top-level object instead of a list is refused.
    QTest::newRow("object") << QByteArray(R"({"name": "A", "host": "h"})")
                            << "The backup holds no list of profiles";
    QTest::newRow("element not an object") << QByteArray(R"([{"name": "A", "host": "h"}, 1])")
                                           << "The backup holds an entry that is not a profile";
    // The first element is valid, so the check covers every element, not just the first.
    QTest::newRow("element without name") << QByteArray(R"([{"name": "A", "host": "h"}, {"host": "h"}])")
                                          << "Profile without a name";
    QTest::newRow("element without host") << QByteArray(R"([{"name": "A"}])")
                                          << "Profile without a host";
    // The JSON parser's own error text follows the colon.
    QTest::newRow("cut JSON") << QByteArray(R"([{"name": "A", )")
                              << "The backup holds no valid JSON: unterminated object";
    QTest::newRow("empty plaintext") << QByteArray()
                                     << "The backup holds no valid JSON: illegal value";
}

void BackupFileTest::plaintext_refusals()
{
    QFETCH(QByteArray, plaintext);
    QFETCH(QString, error);
    const QByteArray file = backup_file::seal(plaintext, "pw", BRANDED, SALT, NONCE);
    QCOMPARE(failure_text([&] { backup_file::restore_bytes(file, "pw", BRANDED); }),
             std::optional<QString>(error));
}

KESTRUNE_GUILESS_TEST_MAIN(BackupFileTest)
#include "test_backup_file.moc"
