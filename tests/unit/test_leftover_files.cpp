#include "app/leftover_files.h"
#include "common/constants.h"
#include "platform/linux/standin_files.h"
#include "platform/linux/standin_leftovers.h"
#include "platform/temporary_names.h"
#include "support/memory_secret_services.h"
#include "support/test_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

// Makes the folder if it is missing and writes the content. With a positive age, it moves the
// modification time that many seconds into the past, so that age-based removal sees an old file.
// An age of 0 keeps the time of the write.
void put_file(const QString& folder, const QString& name, qint64 age_seconds = 0,
              const QByteArray& content = "content")
{
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Flushes before the time is set: a buffered write landing after setFileTime would set the
    // modification time back to now and undo the back-dating.
    file.flush();
    if (age_seconds > 0)
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-age_seconds),
                                 QFileDevice::FileModificationTime));
}

QStringList files_in(const QString& folder)
{
    // Lists files only, so a subfolder such as "folder" never shows up among a folder's files.
    // Hidden names are included so that dot-files are not missed. The list is sorted by name,
    // which is why every expected list is sorted before the comparison.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QString ours(const QString& name, const QString& random = "AbCd3f")
{
    // The default random part "AbCd3f" has the six letters and digits that a temporary name needs;
    // rows pass other random parts to build near-misses.
    return name + platform::TEMPORARY_MARK + random;
}

}  // namespace

// What saves cut short by a crash leave behind, each a copy of profiles or secrets, goes at
// start-up; nothing else in the folders does, however much its name looks like ours, and
// nothing outside them.
class LeftoverFilesTest : public QObject {
    Q_OBJECT
private slots:
    // Each test and each data row starts with emptied data folders, so files left by one row never
    // reach the next.
    void init() { test_environment().clear_data(); }
    void temporary_names_data();
    void temporary_names();
    void earlier_vault_temporary_data();
    void earlier_vault_temporary();
    void data_folder();
    void standin_folder();
};

void LeftoverFilesTest::temporary_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("temporary");
    // The first two rows are the accepted shape. The rest miss by one detail: a six-character
    // suffix without the mark, a line feed after the name or inside the random part, five or seven
    // characters, a character that is not a letter or digit, or nothing before the mark.
    QTest::newRow("profile file's") << ours("connections.json") << true;
    QTest::newRow("certificates'") << ours("rdp_certificates", "Zz9Yy8") << true;
    QTest::newRow("the user's backup") << "connections.json.backup" << false;
    QTest::newRow("earlier six random characters") << "connections.json.AbCdEf" << false;
    QTest::newRow("a line feed after it") << ours("connections.json") + "\n" << false;
    QTest::newRow("a line feed inside the random part") << ours("known_hosts", "AbC\nEf") << false;
    QTest::newRow("five random characters") << ours("known_hosts", "AbCdE") << false;
    QTest::newRow("seven random characters") << ours("known_hosts", "AbCdEfG") << false;
    QTest::newRow("other characters") << ours("known_hosts", "AbC-Ef") << false;
    QTest::newRow("the mark alone") << ours("") << false;
}

void LeftoverFilesTest::temporary_names()
{
    QFETCH(QString, name);
    QFETCH(bool, temporary);
    QCOMPARE(platform::is_temporary_name(name), temporary);
}

void LeftoverFilesTest::earlier_vault_temporary_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("removed");
    // The file name and age are the same in every row, so only the content decides. Protected
    // blobs for "ann" with a credentials description, with or without the first word, are removed.
    // The blob for "bob", the blob with a lock description and plain bytes all stay.
    QTest::newRow("a vault of this user's")
        << memory_protected_blob("{}", "ann", "Tolvane Kestrune encrypted credentials") << true;
    QTest::newRow("an unbranded vault of this user's")
        << memory_protected_blob("{}", "ann", "Kestrune encrypted credentials") << true;
    QTest::newRow("another user's vault")
        << memory_protected_blob("{}", "bob", "Tolvane Kestrune encrypted credentials") << false;
    QTest::newRow("a PIN file") << memory_protected_blob("0a1b", "ann", "Kestrune app lock") << false;
    QTest::newRow("notes of the user's") << QByteArray("my notes") << false;
}

void LeftoverFilesTest::earlier_vault_temporary()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, removed);
    // Constructed before the file is written and destroyed after the check, so it spans the whole
    // removal call.
    const SecretServiceDoubles doubles;
    // Age 0: this file has to go at once, so the choice rests on its content and not on how old it
    // is.
    put_file(constants().DATA_DIR, "credentials.tmp", 0, content);
    remove_leftover_temporaries(constants().DATA_DIR);
    QCOMPARE(QFile::exists(constants().DATA_DIR + "/credentials.tmp"), !removed);
}

void LeftoverFilesTest::data_folder()
{
    const QString data = constants().DATA_DIR;
    // Every name here carries the mark and a valid random part, so each one must be gone after the
    // removal.
    const QStringList removed{ours("connections.json"), ours("known_hosts"), ours("app_lock.dat"),
                              ours("app_lock.disabled"), ours("rdp_certificates"),
                              ours("credentials.dat")};
    // These files stay: unmarked originals, backups, dated damaged copies, six-character suffixes
    // without the mark, a marked name with a line feed after it, and a marked name with seven
    // random characters.
    const QStringList kept{"connections.json",
                           "connections.json.backup",
                           "connections.json.damaged-20261216T101500Z",
                           "connections.json.AbCdEf",
                           "known_hosts",
                           "known_hosts.backup",
                           "known_hosts.bak",
                           "known_hosts.x1Y2z3",
                           "app_lock.dat",
                           "app_lock.dat.before",
                           "credentials.dat",
                           "notes.txt.AbCdEf",
                           ours("known_hosts") + "\n",
                           ours("known_hosts", "AbCdEfG"),
                           "backup.qorn"};
    for (const QString& name : removed + kept)
        put_file(data, name);
    // A marked file one level down and one in the parent app data folder both survive, because the
    // removal looks only directly inside the folder it is given.
    put_file(data + "/folder", ours("known_hosts"));
    put_file(test_environment().appdata(), ours("connections.json"));
    remove_leftover_temporaries(data);

    // The subfolder "folder" is not in the expected list, because files_in never lists folders.
    QStringList expected = kept;
    expected.sort();
    QCOMPARE(files_in(data), expected);
    QCOMPARE(files_in(data + "/folder"), QStringList{ours("known_hosts")});
    QCOMPARE(files_in(test_environment().appdata()), QStringList{ours("connections.json")});
}

void LeftoverFilesTest::standin_folder()
{
    const QString folder = platform::linux_backend::store_folder();
    // Older than any write takes, so abandoned.
    put_file(folder, ours("credentials.table"), 3600);
    // Two minutes old already counts as abandoned, while the file written just now stays. This
    // puts the age limit above zero and at most 120 seconds.
    put_file(folder, ours("master.key", "Zz99Yy"), 120);
    // Young: perhaps a write of another copy of the program, on another data folder.
    put_file(folder, ours("credentials.table", "NewNew"));
    // These names lack the mark or a valid random part. They are made an hour old, so only their
    // names can be what keeps them.
    const QStringList kept{"credentials.table", "master.key", "credentials.table.backup",
                           "master.key.backup", "credentials.table.Ab12Cd", "other.table.Ab12Cd"};
    for (const QString& name : kept)
        put_file(folder, name, 3600);
    // An old marked file in the folder above the store stays, so the removal reaches no further
    // than the store folder itself.
    put_file(QFileInfo(folder).absolutePath(), ours("credentials.table"), 3600);

    // Takes no argument; the folder it works on is the one store_folder returns.
    platform::linux_backend::remove_leftover_temporaries();

    // The young marked file joins the kept ones, because it may belong to a write that is still
    // running.
    QStringList expected = kept + QStringList{ours("credentials.table", "NewNew")};
    expected.sort();
    QCOMPARE(files_in(folder), expected);
    QCOMPARE(files_in(QFileInfo(folder).absolutePath()), QStringList{ours("credentials.table")});
}

KESTRUNE_GUILESS_TEST_MAIN(LeftoverFilesTest)
#include "test_leftover_files.moc"
