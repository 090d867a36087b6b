/*
 * Tests the connection profile file. golden_profiles builds two records with awkward text and many
 * non-default fields, and profile_file_bytes turns a list into file bytes that
 * write_file_atomically stores. load_profile_file reads the current file and tries the legacy one
 * only when the current one is missing. The tests compare output with a golden file, round-trip
 * extreme values, and feed malformed or oddly typed JSON. They also check id repair and which file
 * is reported as damaged, and init clears the data area before each test so no file is present at
 * the start.
 */
#include "common/atomic_file.h"
#include "common/constants.h"
#include "common/failure.h"
#include "profiles/profile_file.h"
#include "support/file_system_limits.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace {

// Returns the whole file, or empty bytes when it cannot be opened, so a missing file reads as
// empty.
QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Writes the bytes as given, creating parent folders, so tests can plant any content, including
// broken JSON, without going through the program's own writer.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

ConnectionList golden_profiles()
{
    // The name mixes non-ASCII letters, an emoji, quotes and a backslash, so the golden file fixes
    // how each is written.
    auto a = std::make_shared<Connection>("Zürich 🚀 \"db\" \\ back", "10.0.0.5");
    a->port = 3390;
    a->username = "ÅDMIN\\ops";
    a->group = "Prod";
    a->id = "0b7f6a52-3c1e-4f7e-9d3a-2f4c5b6a7d8e";
    a->favorite = true;
    // The notes hold the JSON short escapes, the control characters 0x01 and 0x7f and a slash,
    // covering every escaping choice in one value.
    a->notes = QString("line1\nline2\r\ttab\bbs\fff") + QChar(1) + "ctl" + QChar(0x7f) + "del/slash";
    a->last_used = "2026-12-16T10:15:00.123456+00:00";
    a->resolution = "1920x1080";
    a->color_depth = 24;
    a->clipboard = false;
    a->drives = true;
    a->printers = true;
    a->audio = false;
    a->admin_session = true;
    a->multi_monitor = true;
    a->gateway = "gw.example";
    a->auto_reconnect = false;
    auto b = std::make_shared<Connection>("web", "web.internal");
    b->port = 22;
    b->id = "5a1c2e3d-4b5f-4a6b-8c7d-9e0f1a2b3c4d";
    b->protocol = "SSH";
    b->ssh_auth = "Private key";
    // Backslashes in the key path must be escaped in the written bytes and restored on reading.
    b->ssh_key_path = "C:\\Users\\ann\\.ssh\\id_ed25519";
    b->ssh_agent = true;
    return {a, b};
}

// Both paths are read from the constants at call time, after init has set up the data area.
QString current() { return constants().CONNECTIONS_FILE; }
QString legacy() { return constants().OLD_DATA; }

}  // namespace

class ProfileFileTest : public QObject {
    Q_OBJECT
private slots:
    void init() { test_environment().clear_data(); }

    void defaults_of_a_new_record();
    void writes_the_golden_bytes();
    void empty_list_is_two_characters();
    void round_trip_keeps_every_field();
    void whole_numbers_at_the_ends_of_the_range_read_back_data();
    void whole_numbers_at_the_ends_of_the_range_read_back();
    void reads_other_layouts();
    void damaged_files_give_the_empty_list_data();
    void damaged_files_give_the_empty_list();
    void legacy_file_is_read_only_when_current_is_missing();
    void wrong_value_types_are_converted_or_defaulted_data();
    void wrong_value_types_are_converted_or_defaulted();
    void unknown_keys_are_ignored_and_missing_fields_defaulted();
    void entry_without_id_gets_a_fresh_one();
    void repeated_and_empty_ids_are_renewed_data();
    void repeated_and_empty_ids_are_renewed();
    void atomic_write_keeps_old_file_on_failure();
    void damaged_file_is_set_aside_before_replacing();
};

void ProfileFileTest::defaults_of_a_new_record()
{
    const Connection c("n", "h");
    const QJsonObject map = QJsonDocument::fromJson(json_text::one_line(c.to_map())).object();
    // A new record writes 23 keys with these defaults.
    QCOMPARE(map.size(), 23);
    QCOMPARE(map.value("port").toInt(), 3389);
    QCOMPARE(map.value("group").toString(), QString("Servers"));
    QCOMPARE(map.value("resolution").toString(), QString("Fit window"));
    QCOMPARE(map.value("color_depth").toInt(), 32);
    QCOMPARE(map.value("clipboard").toBool(), true);
    QCOMPARE(map.value("audio").toBool(), true);
    QCOMPARE(map.value("auto_reconnect").toBool(), true);
    QCOMPARE(map.value("protocol").toString(), QString("RDP"));
    QCOMPARE(map.value("ssh_auth").toString(), QString("Password"));
    // The id must be a lowercase, hyphenated version 4 UUID, and a second record gets a different
    // one.
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                .match(c.id).hasMatch());
    QVERIFY(Connection("n", "h").id != c.id);
}

void ProfileFileTest::writes_the_golden_bytes()
{
    const QByteArray golden = read_bytes(QString(KESTRUNE_TEST_DATA_DIR) + "/profiles_golden.json");
    QVERIFY(!golden.isEmpty());
    // The bytes are checked in memory and again after an atomic write to disk, so writing adds or
    // changes nothing.
    QCOMPARE(profile_file_bytes(golden_profiles()), golden);
    write_file_atomically(current(), profile_file_bytes(golden_profiles()));
    QCOMPARE(read_bytes(current()), golden);
}

void ProfileFileTest::empty_list_is_two_characters()
{
    write_file_atomically(current(), profile_file_bytes({}));
    // An empty list is written as exactly "[]" with no newline or spaces.
    QCOMPARE(read_bytes(current()), QByteArray("[]"));
}

void ProfileFileTest::round_trip_keeps_every_field()
{
    write_file_atomically(current(), profile_file_bytes(golden_profiles()));
    const LoadedProfiles loaded = load_profile_file(current(), legacy());
    QVERIFY(loaded.damaged_file.isEmpty());
    QCOMPARE(loaded.connections.size(), 2);
    // Comparing re-serialised bytes checks every field of both records at once.
    QCOMPARE(profile_file_bytes(loaded.connections), profile_file_bytes(golden_profiles()));
    QCOMPARE(loaded.connections[0]->name, QString("Zürich 🚀 \"db\" \\ back"));
}

void ProfileFileTest::whole_numbers_at_the_ends_of_the_range_read_back_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("color_depth");
    // The int extremes must be written as plain decimals and read back unchanged.
    QTest::newRow("most negative port") << std::numeric_limits<int>::min() << 32;
    QTest::newRow("largest port") << std::numeric_limits<int>::max() << 32;
    QTest::newRow("most negative colour depth") << 3389 << std::numeric_limits<int>::min();
}

void ProfileFileTest::whole_numbers_at_the_ends_of_the_range_read_back()
{
    QFETCH(int, port);
    QFETCH(int, color_depth);
    auto c = std::make_shared<Connection>("edge", "h");
    c->port = port;
    c->color_depth = color_depth;
    const QByteArray written = profile_file_bytes({c});
    // The written layout puts one space after the colon and a comma after the port, e.g. "port":
    // 3389, for a default record.
    QVERIFY(written.contains("\"port\": " + QByteArray::number(port) + ","));
    const ConnectionList read = parse_profiles(written);
    QCOMPARE(read.size(), 1);
    QCOMPARE(read[0]->port, port);
    QCOMPARE(read[0]->color_depth, color_depth);
    // Writing what was read gives identical bytes.
    QCOMPARE(profile_file_bytes(read), written);
}

void ProfileFileTest::reads_other_layouts()
{
    // Plain UTF-8, LF line ends, other indentation, keys in another order.
    write_bytes(current(), "[\n {\"host\": \"h\", \"name\": \"Grüße 🚀\", \"port\": 22}\n]\n");
    const LoadedProfiles loaded = load_profile_file(current(), legacy());
    QCOMPARE(loaded.connections.size(), 1);
    QCOMPARE(loaded.connections[0]->name, QString("Grüße 🚀"));
    QCOMPARE(loaded.connections[0]->port, 22);
}

void ProfileFileTest::damaged_files_give_the_empty_list_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Every row is rejected as a whole: one bad element, a missing name or host, invalid UTF-8 or
    // an empty file gives an empty list rather than keeping the good entries.
    QTest::newRow("not json") << QByteArray("[{\"name\": \"a\", \"host\": ");
    QTest::newRow("object at top") << QByteArray("{\"name\": \"a\", \"host\": \"b\"}");
    QTest::newRow("text at top") << QByteArray("\"servers\"");
    QTest::newRow("number at top") << QByteArray("42");
    QTest::newRow("null at top") << QByteArray("null");
    QTest::newRow("element not an object")
        << QByteArray("[{\"name\": \"a\", \"host\": \"b\"}, 7]");
    QTest::newRow("one element lacks name")
        << QByteArray("[{\"name\": \"a\", \"host\": \"b\"}, {\"host\": \"c\"}]");
    QTest::newRow("one element lacks host")
        << QByteArray("[{\"name\": \"a\", \"host\": \"b\"}, {\"name\": \"c\"}]");
    QTest::newRow("not utf-8") << QByteArray("[{\"name\": \"\xff\xfe\", \"host\": \"b\"}]");
    QTest::newRow("empty file") << QByteArray();
}

void ProfileFileTest::damaged_files_give_the_empty_list()
{
    QFETCH(QByteArray, bytes);
    write_bytes(current(), bytes);
    // A good legacy file is not tried when the current one exists but is damaged.
    write_bytes(legacy(), "[{\"name\": \"old\", \"host\": \"h\"}]");
    const LoadedProfiles loaded = load_profile_file(current(), legacy());
    QVERIFY(loaded.connections.isEmpty());
    // The damaged current file is reported so the caller can set it aside.
    QCOMPARE(loaded.damaged_file, current());
}

void ProfileFileTest::legacy_file_is_read_only_when_current_is_missing()
{
    const QByteArray old_bytes = "[{\"name\": \"old\", \"host\": \"h\"}]";
    write_bytes(legacy(), old_bytes);
    LoadedProfiles loaded = load_profile_file(current(), legacy());
    QCOMPARE(loaded.connections.size(), 1);
    QCOMPARE(loaded.connections[0]->name, QString("old"));
    QVERIFY(loaded.damaged_file.isEmpty());

    // A damaged legacy file gives the empty list and is never offered for setting aside.
    write_bytes(legacy(), "[oops");
    loaded = load_profile_file(current(), legacy());
    QVERIFY(loaded.connections.isEmpty());
    // Only the current file is ever reported as damaged; a bad legacy file leaves damaged_file
    // empty.
    QVERIFY(loaded.damaged_file.isEmpty());

    // Neither file: empty, nothing created.
    test_environment().clear_data();
    loaded = load_profile_file(current(), legacy());
    QVERIFY(loaded.connections.isEmpty());
    // Loading when neither file exists does not create the data folder.
    QVERIFY(!QDir(constants().DATA_DIR).exists());
}

void ProfileFileTest::wrong_value_types_are_converted_or_defaulted_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    // Numeric text is parsed; other text, fractions, null and values beyond an int fall back to
    // port 3389; numbers stand for booleans with zero false and any other value true; a number in
    // a text field becomes its decimal text.
    QTest::newRow("port as text") << QByteArray("\"port\": \"2222\"") << "port" << "2222";
    QTest::newRow("port as junk text") << QByteArray("\"port\": \"ssh\"") << "port" << "3389";
    QTest::newRow("port as fraction") << QByteArray("\"port\": 22.5") << "port" << "3389";
    QTest::newRow("port as null") << QByteArray("\"port\": null") << "port" << "3389";
    QTest::newRow("port beyond an int") << QByteArray("\"port\": -2147483649") << "port" << "3389";
    QTest::newRow("group null") << QByteArray("\"group\": null") << "group" << "Servers";
    QTest::newRow("group as list") << QByteArray("\"group\": [1]") << "group" << "Servers";
    QTest::newRow("favorite as 1") << QByteArray("\"favorite\": 1") << "favorite" << "true";
    QTest::newRow("audio as 0") << QByteArray("\"audio\": 0") << "audio" << "false";
    QTest::newRow("audio as 7") << QByteArray("\"audio\": 7") << "audio" << "true";
    QTest::newRow("drives as text") << QByteArray("\"drives\": \"true\"") << "drives" << "true";
    QTest::newRow("notes as number") << QByteArray("\"notes\": 12") << "notes" << "12";
}

void ProfileFileTest::wrong_value_types_are_converted_or_defaulted()
{
    QFETCH(QByteArray, member);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // The second, well-formed entry shows that one badly typed value does not reject the whole
    // list.
    write_bytes(current(), "[{\"name\": \"a\", \"host\": \"b\", " + member + "}, {\"name\": \"n\", \"host\": \"h\"}]");
    const LoadedProfiles loaded = load_profile_file(current(), legacy());
    QCOMPARE(loaded.connections.size(), 2);
    const QJsonObject map =
        QJsonDocument::fromJson(json_text::one_line(loaded.connections[0]->to_map())).object();
    // Values come back through to_map and are compared as text, so "2222" and "true" stand for an
    // int and a bool.
    QCOMPARE(map.value(field).toVariant().toString(), expected);
}

void ProfileFileTest::unknown_keys_are_ignored_and_missing_fields_defaulted()
{
    // The unknown "colour" key is dropped on save, the non-UUID id "x-1" is kept as it is, and all
    // 23 known keys are present.
    write_bytes(current(), "[{\"name\": \"a\", \"host\": \"b\", \"colour\": \"red\", \"id\": \"x-1\"}]");
    const LoadedProfiles loaded = load_profile_file(current(), legacy());
    QCOMPARE(loaded.connections.size(), 1);
    const QByteArray saved = profile_file_bytes(loaded.connections);
    QVERIFY(!saved.contains("colour"));
    QVERIFY(saved.contains("\"id\": \"x-1\""));
    QCOMPARE(QJsonDocument::fromJson(saved).array().at(0).toObject().size(), 23);
}

void ProfileFileTest::entry_without_id_gets_a_fresh_one()
{
    write_bytes(current(), "[{\"name\": \"a\", \"host\": \"b\"}]");
    // Each load gives an entry with no id a new UUID, so two loads of one file differ; the id is
    // not written back.
    const QString first = load_profile_file(current(), legacy()).connections[0]->id;
    const QString second = load_profile_file(current(), legacy()).connections[0]->id;
    QCOMPARE(first.size(), 36);
    QVERIFY(first != second);
}

void ProfileFileTest::repeated_and_empty_ids_are_renewed_data()
{
    // One id per profile in file order; a null text leaves the "id" key out.
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QList<int>>("kept");
    // kept lists the indices whose id survives; for {"a","b","a","","b","c"}, indices 0 and 1 keep
    // theirs, 2 and 4 repeat an earlier id, 3 is empty and 5 keeps "c".
    QTest::newRow("all distinct") << QStringList{"a", "b", "c"} << QList<int>{0, 1, 2};
    QTest::newRow("second repeats the first") << QStringList{"a", "a"} << QList<int>{0};
    QTest::newRow("both empty") << QStringList{"", ""} << QList<int>{};
    QTest::newRow("repeats after others") << QStringList{"a", "b", "a", "", "b", "c"}
                                          << QList<int>{0, 1, 5};
    // The null first entry has no "id" key and gets a fresh id that does not take "a", so index 1
    // keeps "a" and only index 2 is renewed.
    QTest::newRow("a missing id is made fresh, not renewed")
        << QStringList{QString(), "a", "a"} << QList<int>{1};
}

void ProfileFileTest::repeated_and_empty_ids_are_renewed()
{
    QFETCH(QStringList, ids);
    QFETCH(QList<int>, kept);
    QJsonArray array;
    for (int i = 0; i < ids.size(); ++i) {
        QJsonObject entry{{"name", QString("p%1").arg(i)}, {"host", QString("h%1").arg(i)}};
        if (!ids[i].isNull())
            entry.insert("id", ids[i]);
        array.append(entry);
    }
    const QByteArray bytes = QJsonDocument(array).toJson();
    write_bytes(current(), bytes);

    const LoadedProfiles loaded = load_profile_file(current(), legacy());
    QCOMPARE(loaded.connections.size(), ids.size());
    const int missing = int(std::count_if(ids.begin(), ids.end(), [](const QString& id) { return id.isNull(); }));
    // renewed_ids counts only repeated or empty ids, not missing ones: for "repeats after others"
    // it is 6 - 3 - 0 = 3, and for the last row 3 - 1 - 1 = 1.
    QCOMPARE(loaded.renewed_ids, ids.size() - kept.size() - missing);
    QSet<QString> distinct;
    for (int i = 0; i < ids.size(); ++i) {
        const QString id = loaded.connections[i]->id;
        QCOMPARE(loaded.connections[i]->host, QString("h%1").arg(i));
        if (kept.contains(i))
            QCOMPARE(id, ids[i]);
        else
            QVERIFY2(QUuid(id).version() == QUuid::Random && id.size() == 36, qPrintable(id));
        distinct.insert(id);
    }
    // After repair every id in the list is distinct, fresh ones included.
    QCOMPARE(distinct.size(), ids.size());
    // Loading repairs the list in memory only; the window decides when to save.
    QCOMPARE(read_bytes(current()), bytes);
}

void ProfileFileTest::atomic_write_keeps_old_file_on_failure()
{
    write_file_atomically(current(), "[]");
    QString error;
    {
        // A disk that fills up mid-write: the file-size limit makes the write fail part-way.
        const FileSizeLimit limit(64);
        if (!limit.available())
            QSKIP("This system cannot limit the size of a file this process writes.");
        // The failure arrives as a Failure exception whose text must not be empty.
        try {
            write_file_atomically(current(), profile_file_bytes(golden_profiles()));
        } catch (const Failure& failure) {
            error = failure.text();
        }
    }
    QVERIFY(!error.isEmpty());
    // After the failure the old content is intact and the folder holds only connections.json, so
    // no partial temporary file is left.
    QCOMPARE(read_bytes(current()), QByteArray("[]"));
    QCOMPARE(QDir(constants().DATA_DIR).entryList(QDir::Files | QDir::Hidden), QStringList{"connections.json"});
}

void ProfileFileTest::damaged_file_is_set_aside_before_replacing()
{
    write_bytes(current(), "[broken");
    // The file is moved to a name ending in ".damaged-" plus a compact UTC time stamp (eight
    // digits, T, six digits, Z), and the new path is returned; nothing is left at the original
    // path.
    const QString kept = set_aside_damaged_file(current());
    QVERIFY(QRegularExpression("/connections\\.json\\.damaged-\\d{8}T\\d{6}Z$").match(kept).hasMatch());
    QCOMPARE(read_bytes(kept), QByteArray("[broken"));
    QVERIFY(!QFile::exists(current()));
}

KESTRUNE_GUILESS_TEST_MAIN(ProfileFileTest)
#include "test_profile_file.moc"
