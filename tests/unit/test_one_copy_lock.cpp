/*
 * Tests where SingleInstance puts the lock file and server socket of a data folder. init saves
 * XDG_RUNTIME_DIR and the working directory, moves into a scratch "working" folder, and points
 * TMPDIR at a scratch "shared-tmp". cleanup restores all three and deletes both scratch folders.
 * With a runtime folder, both paths sit directly in it and the data folder is not made. Without a
 * usable one, both go into an "instance" folder below the data folder, and that folder and the
 * data folder are made private. Different spellings of one folder must give equal paths, and a
 * different folder a different one.
 */
#include "common/constants.h"
#include "app/single_instance.h"
#include "support/test_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the permission bits, masked with 07777 so that 0700 compares directly, or -1 when stat
// fails, for example on a path that does not exist.
int mode_of(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Our names anywhere below `folder`.
QStringList ours_below(const QString& folder)
{
    QStringList found;
    // Walks subfolders and includes hidden and system entries, so a socket or lock file with the
    // program's prefix is found anywhere below the folder.
    QDirIterator it(folder, {"kestrune-*"}, QDir::AllEntries | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

}  // namespace

// Where the one running copy of a data folder keeps its lock and its socket: the user's own
// runtime folder, or a private folder inside the data folder, never the working directory or
// the shared temporary folder; and one place for every spelling of the same data folder.
class OneCopyLockTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void runtime_folder_of_the_user();
    void no_usable_runtime_folder_data();
    void no_usable_runtime_folder();
    void every_spelling_of_a_folder_is_one_folder_data();
    void every_spelling_of_a_folder_is_one_folder();

private:
    QString path(const QString& name) const { return test_environment().root() + "/" + name; }
    QString data_dir() const { return constants().DATA_DIR; }

    // XDG_RUNTIME_DIR as it was at init; cleanup writes it back, and runtime_folder_of_the_user
    // expects both paths directly in it.
    QByteArray runtime_;
    QString working_dir_;
};

void OneCopyLockTest::init()
{
    test_environment().clear_data();
    runtime_ = qgetenv("XDG_RUNTIME_DIR");
    working_dir_ = QDir::currentPath();
    QDir().mkpath(path("working"));
    QDir().mkpath(path("shared-tmp"));
    QDir::setCurrent(path("working"));
    // Redirects the temporary folder that Qt falls back on to a place the test can inspect and
    // break on purpose.
    qputenv("TMPDIR", QFile::encodeName(path("shared-tmp")));
}

void OneCopyLockTest::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", runtime_);
    qunsetenv("TMPDIR");
    QDir::setCurrent(working_dir_);
    // In the "none" row shared-tmp is a plain file and not a folder, so it is removed as a file
    // first and then as a folder, which covers both cases.
    QFile::remove(path("shared-tmp"));
    QDir(path("shared-tmp")).removeRecursively();
    QDir(path("working")).removeRecursively();
}

void OneCopyLockTest::runtime_folder_of_the_user()
{
    const QString runtime = QString::fromLocal8Bit(runtime_);
    // Only the folder of each path is compared; the names inside the runtime folder are left to
    // the implementation.
    QCOMPARE(QFileInfo(SingleInstance::lock_file_path(data_dir())).absolutePath(), runtime);
    QCOMPARE(QFileInfo(SingleInstance::server_name(data_dir())).absolutePath(), runtime);
    // Working out the paths does not create the data folder.
    QVERIFY(!QFileInfo::exists(data_dir()));
}

void OneCopyLockTest::no_usable_runtime_folder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no runtime folder, none can be made in the shared one") << "none";
    QTest::newRow("no runtime folder, the shared one another user's") << "another user's";
}

void OneCopyLockTest::no_usable_runtime_folder()
{
    QFETCH(QString, kind);
    qunsetenv("XDG_RUNTIME_DIR");
    if (kind == "none") {
        // The shared temporary folder's name is taken by a file, so Qt can make no folder there.
        QDir(path("shared-tmp")).removeRecursively();
        QFile file(path("shared-tmp"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        // What Qt falls back to without XDG_RUNTIME_DIR, taken first by another user.
        if (::geteuid() != 0)
            QSKIP("Only root can make a folder that another user owns.");
        // The fallback folder is named runtime- plus USER, with root when USER is unset, placed in
        // the redirected temporary folder.
        const QString shared = path("shared-tmp/runtime-") + qEnvironmentVariable("USER", "root");
        QVERIFY(QDir().mkpath(shared));
        // Hands that folder to a user id other than root's, so the fallback belongs to someone
        // else and must be refused.
        QCOMPARE(::chown(QFile::encodeName(shared).constData(), 65534, 65534), 0);
    }
    const QString folder =
        QFileInfo(test_environment().appdata()).canonicalFilePath() + "/Tolvane Kestrune/instance";
    QCOMPARE(QFileInfo(SingleInstance::lock_file_path(data_dir())).path(), folder);
    QCOMPARE(QFileInfo(SingleInstance::server_name(data_dir())).path(), folder);

    SingleInstance instance(data_dir());
    // No other copy holds this data folder, so start reports first, and only then do the lock file
    // and socket exist.
    QCOMPARE(instance.start(), SingleInstance::Start::first);
    QVERIFY(QFileInfo::exists(SingleInstance::lock_file_path(data_dir())));
    QVERIFY(QFileInfo::exists(SingleInstance::server_name(data_dir())));
    QCOMPARE(mode_of(data_dir()), 0700);
    QCOMPARE(mode_of(folder), 0700);
    // Nothing with the program's prefix may land in the working directory or the temporary folder.
    // The temporary folder is searched only when it is still a folder, since the "none" row
    // replaced it with a file.
    QCOMPARE(ours_below(path("working")), QStringList());
    if (QFileInfo(path("shared-tmp")).isDir())
        QCOMPARE(ours_below(path("shared-tmp")), QStringList());
    // After release the lock file is gone.
    instance.release();
    QVERIFY(!QFileInfo::exists(SingleInstance::lock_file_path(data_dir())));
}

void OneCopyLockTest::every_spelling_of_a_folder_is_one_folder_data()
{
    QTest::addColumn<QString>("spelling");
    QTest::addColumn<bool>("made");
    // The "made" column decides whether the data folder exists before the paths are compared. A
    // false row needs a folder that does not exist yet to map to the same path as the real
    // spelling.
    QTest::newRow("through a linked parent") << "linked-appdata/Tolvane Kestrune" << true;
    QTest::newRow("through a linked parent, folder not made yet")
        << "linked-appdata/Tolvane Kestrune" << false;
    QTest::newRow("a link to the folder itself") << "linked-data" << true;
    QTest::newRow("with a step back") << "appdata/../appdata/Tolvane Kestrune" << false;
}

void OneCopyLockTest::every_spelling_of_a_folder_is_one_folder()
{
    QFETCH(QString, spelling);
    QFETCH(bool, made);
    if (made)
        QVERIFY(QDir().mkpath(data_dir()));
    // Links left by an earlier row are removed first, because QFile::link does not overwrite an
    // existing name.
    QFile::remove(path("linked-appdata"));
    QFile::remove(path("linked-data"));
    QVERIFY(QFile::link(test_environment().appdata(), path("linked-appdata")));
    // The link to the data folder is made even when that folder does not exist yet, which leaves
    // it dangling in the rows where "made" is false.
    QVERIFY(QFile::link(data_dir(), path("linked-data")));
    QCOMPARE(SingleInstance::lock_file_path(path(spelling)),
             SingleInstance::lock_file_path(data_dir()));
    QCOMPARE(SingleInstance::server_name(path(spelling)), SingleInstance::server_name(data_dir()));
    // A sibling folder under the same app data folder must get a lock path of its own.
    QVERIFY(SingleInstance::lock_file_path(path("appdata/Other"))
            != SingleInstance::lock_file_path(data_dir()));
}

KESTRUNE_GUILESS_TEST_MAIN(OneCopyLockTest)
#include "test_one_copy_lock.moc"
