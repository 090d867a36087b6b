// The faster reader of the profile file answers only where QJsonDocument would read the same,
// and leaves everything else to it.
#include "common/failure.h"
#include "common/json_text.h"
#include "profiles/profile_file.h"
#include "profiles/profile_reader.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QFile>

#include <functional>

// Each slot ending in _data fills a table, and QtTest runs the slot of the same name without that
// suffix once for each row of it.
class ProfileReaderTest : public QObject {
    Q_OBJECT
private slots:
    void agrees_with_qjsondocument_data();
    void agrees_with_qjsondocument();
    void reads_the_golden_file();
    void utf8_is_checked_across_the_whole_file_data();
    void utf8_is_checked_across_the_whole_file();
};

namespace {

// What a reader made of a file: each profile's members on a line (an id the file did not bring
// shown as "<fresh>"), or the failure's text.
QString outcome(const std::function<ConnectionList()>& read, const QByteArray& bytes)
{
    try {
        QStringList lines;
        for (const ConnectionPtr& profile : read()) {
            Connection shown = *profile;
            // An id whose text is not in the file was made by the reader, so it is shown as one
            // marker and two readers compare equal however they made it; an entry with "id": null,
            // for example, gets a new id that the bytes do not contain and prints as "<fresh>".
            if (!bytes.contains(shown.id.toUtf8()))
                shown.id = "<fresh>";
            // One line per profile from its map form, so two readers agree only when the printed
            // map forms match exactly.
            lines << QString::fromUtf8(json_text::one_line(JsonValue(shown.to_map())));
        }
        return lines.join('\n');
    } catch (const Failure& failure) {
        // A failure becomes its text, so a row where both readers refuse passes only if they
        // refuse with the same words.
        return "failure: " + failure.text();
    }
}

const QByteArray FULL_ENTRY =
    R"({"name": "db \u00e9\ud83d\ude00", "host": "10.0.0.7", "port": 22, "username": "ops",
        "group": "Core", "id": "7b7e2a5e-2f43-4c61-a2b0-6d3cbe1f9a11", "favorite": true,
        "notes": "line\nbreak \"quoted\" \\ \/ \t", "last_used": "2026-01-02T03:04:05+00:00",
        "resolution": "1920x1080", "color_depth": 16, "clipboard": false, "drives": true,
        "printers": true, "audio": false, "admin_session": true, "multi_monitor": true,
        "gateway": "gw", "auto_reconnect": false, "protocol": "SSH", "ssh_auth": "Key",
        "ssh_key_path": "C:\\keys\\id", "ssh_agent": true})";

}  // namespace

void ProfileReaderTest::agrees_with_qjsondocument_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // True when read_profiles_fast should give an answer for the bytes; false when it should
    // return nothing and leave them to QJsonDocument.
    QTest::addColumn<bool>("fast_decides");
    QTest::newRow("every member set") << "[" + FULL_ENTRY + "]" << true;
    QTest::newRow("empty list") << QByteArray("[]") << true;
    QTest::newRow("white space of every kind") << QByteArray(" \t\r\n[\r\n {\"name\":\"a\",\t\"host\":\"b\"}\n]\n ") << true;
    QTest::newRow("no id: a fresh one") << QByteArray(R"([{"name": "a", "host": "b"}])") << true;
    QTest::newRow("id of the wrong type: a fresh one") << QByteArray(R"([{"name": "a", "host": "b", "id": null}])") << true;
    QTest::newRow("numbers as text") << QByteArray(R"([{"name": 1.5, "host": 10000000000000000000, "id": 42, "notes": -0, "group": 1e-7}])") << true;
    // 9007199254740993 is one more than 2^53, so a double cannot hold it exactly, and
    // 18446744073709551615 is the largest unsigned 64-bit value; the fast reader still decides
    // both.
    QTest::newRow("largest exact integer and beyond") << QByteArray(R"([{"name": 9007199254740993, "host": 18446744073709551615}])") << true;
    // Beyond 64 bits the fast reader gives no answer; the next row does the same for a value
    // beyond the range of a double.
    QTest::newRow("integers beyond 64 bits") << QByteArray(R"([{"name": "a", "host": "b", "port": 123456789012345678901234567890}])") << false;
    QTest::newRow("number too large for a double") << QByteArray(R"([{"name": "a", "host": "b", "port": 1e400}])") << false;
    QTest::newRow("text, numbers and booleans in other fields")
        << QByteArray(R"([{"name": true, "host": false, "port": " 22 ", "color_depth": 24.0,
                           "favorite": "TRUE", "clipboard": 0, "drives": 1, "printers": "yes",
                           "audio": 2, "ssh_agent": " 0 ", "gateway": [], "notes": {}}])")
        << true;
    QTest::newRow("port beyond int") << QByteArray(R"([{"name": "a", "host": "b", "port": 2147483648, "color_depth": -2147483647}])") << true;
    QTest::newRow("unknown keys, also twice") << QByteArray(R"([{"x": 1, "name": "a", "x": [1, {"y": null}], "host": "b"}])") << true;
    // A known key given twice makes the fast reader hand over, while the repeated unknown keys of
    // the row above are read by it.
    QTest::newRow("known key twice") << QByteArray(R"([{"name": "a", "host": "b", "id": "x", "id": null}])") << false;
    QTest::newRow("escaped key") << QByteArray(R"([{"na\u006de": "a", "host": "b"}])") << true;
    QTest::newRow("lone surrogate escape") << QByteArray(R"([{"name": "\ud800", "host": "b"}])") << false;
    QTest::newRow("no name") << QByteArray(R"([{"host": "b"}, {"name": "a"}])") << true;
    QTest::newRow("no host") << QByteArray(R"([{"name": "a"}])") << true;
    QTest::newRow("entry not an object") << QByteArray(R"([{"name": "a", "host": "b"}, 7])") << false;
    QTest::newRow("an object, not a list") << QByteArray(R"({"name": "a", "host": "b"})") << false;
    QTest::newRow("trailing comma") << QByteArray(R"([{"name": "a", "host": "b"},])") << false;
    QTest::newRow("text after the list") << QByteArray(R"([] [])") << false;
    QTest::newRow("unquoted word") << QByteArray(R"([{"name": NaN, "host": "b"}])") << false;
    QTest::newRow("control character in text") << QByteArray("[{\"name\": \"a\x01\", \"host\": \"b\"}]") << false;
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[{\"name\": \"a\", \"host\": \"b\"}]") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void ProfileReaderTest::agrees_with_qjsondocument()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fast_decides);
    // QJsonDocument's reading is the reference each other reader is held to.
    const QString by_qt = outcome([&] { return parse_profiles_with_qt(bytes); }, bytes);
    bool decided = true;
    const QString fast = outcome(
        [&] {
            std::optional<ConnectionList> read = read_profiles_fast(bytes);
            // Nothing returned means the fast reader handed over; the empty list then run through
            // outcome is never compared.
            decided = read.has_value();
            return read.value_or(ConnectionList());
        },
        bytes);
    // A build without the fast reader must answer nothing for every row, so decided is expected
    // only where both the row and the build allow it.
    QCOMPARE(decided, fast_decides && has_fast_profile_reader());
    if (decided)
        QCOMPARE(fast, by_qt);
    // Whoever decides, the file reads as QJsonDocument reads it.
    QCOMPARE(outcome([&] { return parse_profiles(bytes); }, bytes), by_qt);
}

void ProfileReaderTest::reads_the_golden_file()
{
    if (!has_fast_profile_reader())
        QSKIP("this build reads with QJsonDocument alone");
    QFile golden(QString(KESTRUNE_TEST_DATA_DIR) + "/profiles_golden.json");
    QVERIFY(golden.open(QIODevice::ReadOnly));
    const QByteArray bytes = golden.readAll();
    const std::optional<ConnectionList> read = read_profiles_fast(bytes);
    QVERIFY(read.has_value());
    // Writing the list back with profile_file_bytes must give the golden file byte for byte, so
    // the read lost nothing that the writer puts out.
    QCOMPARE(profile_file_bytes(*read), bytes);
}

void ProfileReaderTest::utf8_is_checked_across_the_whole_file_data()
{
    QTest::addColumn<QByteArray>("notes");  // placed so that it begins just before 64 KiB
    QTest::addColumn<bool>("readable");
    QTest::newRow("three-byte character across 64 KiB") << QByteArray("\xe2\x80\xa6") << true;
    QTest::newRow("four-byte character across 64 KiB") << QByteArray("\xf0\x9f\x98\x80") << true;
    QTest::newRow("cut short at 64 KiB") << QByteArray("\xe2\x80x") << false;
    QTest::newRow("stray byte after 64 KiB") << QByteArray("ab\x80") << false;
    QTest::newRow("surrogate written as UTF-8") << QByteArray("\xed\xa0\x80") << false;
}

void ProfileReaderTest::utf8_is_checked_across_the_whole_file()
{
    QFETCH(QByteArray, notes);
    QFETCH(bool, readable);
    const QByteArray head = "[{\"name\": \"a\", \"host\": \"b\", \"notes\": \"";
    // head, padding and the first byte of notes fill exactly 65536 bytes, so notes start at the
    // last byte before 64 KiB: a three-byte character takes that byte and the two after it, a
    // four-byte one the three after.
    const QByteArray padding((1 << 16) - head.size() - 1, 'x');
    const QByteArray bytes = head + padding + notes + "\"}]";
    const QString read = outcome([&] { return parse_profiles(bytes); }, bytes);
    // Rows expected unreadable must fail with the UTF-8 failure; the others must not start with
    // it.
    QCOMPARE(read.startsWith("failure: The profile file is not UTF-8 text"), !readable);
    if (readable)
        QVERIFY(parse_profiles(bytes).first()->notes.endsWith(QString::fromUtf8(notes)));
}

KESTRUNE_GUILESS_TEST_MAIN(ProfileReaderTest)
#include "test_profile_reader.moc"
