/*
 * Checks SettingsFile against the JSON file on disk. Data rows read a flag, a number and a text,
 * with fallbacks. One test sets keys and compares the exact bytes written, and one blocks the data
 * folder so that a write throws Failure. init empties the data folder before each test, so every
 * test starts with no settings file. The two helpers go to disk directly, bypassing SettingsFile,
 * so they can seed or inspect the raw file.
 */
#include "common/constants.h"
#include "common/failure.h"
#include "common/settings_file.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>

namespace {

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

// The preferences file: what it reads from what is there, what it writes, and that what it does
// not know survives its writes.
class SettingsFileTest : public QObject {
    Q_OBJECT
private slots:
    void init() { test_environment().clear_data(); }
    void reads_what_is_there_data();
    void reads_what_is_there();
    void writes_whole_file_keeping_unknown_keys();
    void failed_write_keeps_the_value_and_says_why();
};

void SettingsFileTest::reads_what_is_there_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("text");
    // A null array stands for no file at all, since the test writes only when the array is not
    // null; every key then gives its fallback.
    QTest::newRow("no file") << QByteArray() << true << qint64(7) << "fallback";
    QTest::newRow("values") << QByteArray(R"({"f": false, "n": 100000, "t": "Zo\u00eb"})") << false
                            << qint64(100000) << QString("Zoë");
    // Values of the wrong JSON type are not converted: "no" is not read as false nor "12" as 12,
    // so all three fall back.
    QTest::newRow("other types") << QByteArray(R"({"f": "no", "n": "12", "t": 3})") << true << qint64(7)
                                 << "fallback";
    // Truncated JSON is treated like a missing file.
    QTest::newRow("damaged") << QByteArray(R"({"f": false,)") << true << qint64(7) << "fallback";
    QTest::newRow("not an object") << QByteArray("[false]") << true << qint64(7) << "fallback";
}

void SettingsFileTest::reads_what_is_there()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, flag);
    QFETCH(qint64, number);
    QFETCH(QString, text);
    const QString path = constants().SETTINGS_FILE;
    if (!file.isNull())
        write_bytes(path, file);
    const SettingsFile settings(path);
    QCOMPARE(settings.flag("f", true), flag);
    QCOMPARE(settings.number("n", 7), number);
    QCOMPARE(settings.text("t", "fallback"), text);
}

void SettingsFileTest::writes_whole_file_keeping_unknown_keys()
{
    const QString path = constants().SETTINGS_FILE;
    // The seeded file holds a nested object, an array with a fraction and a null, an escaped
    // accent and 12345678901, which needs more than 32 bits; SettingsFile never reads these keys
    // but must write them back.
    write_bytes(path, R"({"zeta": {"list": [1, 2.5, null], "on": true}, "alpha": "keep \u00e9", "big": 12345678901})");
    SettingsFile settings(path);
    settings.set("history_rows", 100000);
    settings.set("alpha_new", QString("x\"y"));
    QCOMPARE(read_bytes(path),
             QByteArray("{\r\n  \"alpha\": \"keep \\u00e9\",\r\n  \"alpha_new\": \"x\\\"y\",\r\n"
                        "  \"big\": 12345678901,\r\n  \"history_rows\": 100000,\r\n"
                        "  \"zeta\": {\r\n    \"list\": [\r\n      1,\r\n      2.5,\r\n      null\r\n    ],\r\n"
                        "    \"on\": true\r\n  }\r\n}"));
    settings.remove("zeta");
    settings.remove("not there");
    // A fresh reader sees only the disk, so this shows that remove wrote the file too.
    const SettingsFile again(path);
    QCOMPARE(again.number("history_rows", 0), qint64(100000));
    QCOMPARE(again.text("alpha_new"), QString("x\"y"));
    QCOMPARE(again.number("big", 0), qint64(12345678901));
    QVERIFY(!again.contains("zeta"));
}

void SettingsFileTest::failed_write_keeps_the_value_and_says_why()
{
    // A file where the data folder should be: nothing can be written into it.
    write_bytes(constants().DATA_DIR, "a file, not a folder");
    SettingsFile settings(constants().SETTINGS_FILE);
    try {
        settings.set("paste_confirm", false);
        QFAIL("the write did not fail");
    } catch (const Failure& failure) {
        QVERIFY(!failure.text().isEmpty());
    }
    // The failed set leaves the in-memory settings unchanged: the default comes back and the key
    // is absent.
    QCOMPARE(settings.flag("paste_confirm", true), true);
    QVERIFY(!settings.contains("paste_confirm"));
}

KESTRUNE_TEST_MAIN(SettingsFileTest)
#include "test_settings_file.moc"
