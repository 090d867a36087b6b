#include "app/leftover_files.h"
#include "common/constants.h"
#include "platform/linux/standin_files.h"
#include "platform/linux/standin_leftovers.h"
#include "support/test_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

void put_file(const QString& folder, const QString& name, qint64 age_seconds = 0)
{
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("content");
    file.flush();
    if (age_seconds > 0)
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-age_seconds),
                                 QFileDevice::FileModificationTime));
}

QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

// What saves cut short by a crash leave behind, each a copy of profiles or secrets, goes at
// start-up; nothing else in the folders does, and nothing outside them.
class LeftoverFilesTest : public QObject {
    Q_OBJECT
private slots:
    void init() { test_environment().clear_data(); }
    void data_folder();
    void standin_folder();
};

void LeftoverFilesTest::data_folder()
{
    const QString data = constants().DATA_DIR;
    const QStringList ours{"connections.json.AbCdEf", "known_hosts.x1Y2z3", "app_lock.dat.QwErTy",
                           "app_lock.disabled.a0B1c2", "credentials.tmp"};
    const QStringList kept{"connections.json",
                           "connections.json.damaged-20261216T101500Z",
                           "known_hosts",
                           "known_hosts.bak",
                           "known_hosts.abcdefg",
                           "known_hosts.abc-ef",
                           "app_lock.dat",
                           "credentials.dat",
                           "credentials.tmp.AbCdEf",
                           "notes.txt.AbCdEf",
                           "backup.qorn"};
    for (const QString& name : ours + kept)
        put_file(data, name);
    put_file(data + "/folder", "known_hosts.AbCdEf");
    put_file(test_environment().appdata(), "connections.json.AbCdEf");

    remove_leftover_temporaries(data);

    QStringList expected = kept;
    expected.sort();
    QCOMPARE(files_in(data), expected);
    QCOMPARE(files_in(data + "/folder"), QStringList{"known_hosts.AbCdEf"});
    QCOMPARE(files_in(test_environment().appdata()), QStringList{"connections.json.AbCdEf"});
}

void LeftoverFilesTest::standin_folder()
{
    const QString folder = platform::linux_backend::store_folder();
    // Older than any write takes, so abandoned.
    put_file(folder, "credentials.table.Ab12Cd", 3600);
    put_file(folder, "master.key.Zz99Yy", 120);
    // Young: perhaps a write of another copy of the program, on another data folder.
    put_file(folder, "credentials.table.NewNew");
    put_file(folder, "credentials.table", 3600);
    put_file(folder, "master.key", 3600);
    put_file(folder, "other.table.Ab12Cd", 3600);
    put_file(QFileInfo(folder).absolutePath(), "credentials.table.Ab12Cd", 3600);

    platform::linux_backend::remove_leftover_temporaries();

    QCOMPARE(files_in(folder),
             QStringList({"credentials.table", "credentials.table.NewNew", "master.key",
                          "other.table.Ab12Cd"}));
    QCOMPARE(files_in(QFileInfo(folder).absolutePath()), QStringList{"credentials.table.Ab12Cd"});
}

KESTRUNE_GUILESS_TEST_MAIN(LeftoverFilesTest)
#include "test_leftover_files.moc"
