/*
 * Checks the permission bits of what the program writes. The helpers create files and folders with
 * an exact mode and read the bits back with lstat. init sets umask 022 and cleanup restores the
 * earlier one, so expected modes such as 0644 and 0755 are predictable. Each test calls a platform
 * or storage function and compares the resulting bits, covering new private folders, narrowing of
 * single entries and folder trees, atomic writes under each FileAccess choice, and each writer
 * that puts a file in the data folder.
 */
#include "common/atomic_file.h"
#include "common/constants.h"
#include "platform/private_files.h"
#include "profiles/profile_file.h"
#include "secrets/credential_vault.h"
#include "secrets/pin_store.h"
#include "secrets/secret_files.h"
#include "rdp/rdp_known_certificates.h"
#include "ssh/known_hosts.h"
#include "support/memory_secret_services.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>

// Files and folders that the program writes are open to their owner alone; files the user asked
// for where they chose keep the user's umask.

namespace {

// Returns the permission, setuid, setgid and sticky bits, or -1 when lstat fails; lstat reports a
// symbolic link itself rather than the file it points at.
int mode_of(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Creates a folder with its parents, or a file holding "content", then sets the mode with chmod so
// the result is exact whatever the umask is.
void make_with_mode(const QString& path, int mode, bool folder = false)
{
    if (folder)
        QDir().mkpath(path);
    else
        put_file_content(path, "content");
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

}  // namespace

using Writer = std::function<void()>;
// Registering Writer and FileAccess with the meta-type system lets them serve as QTest data
// columns.
Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(FileAccess)

class PrivateFilesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void new_private_folder();
    void private_folder_cannot_be_made();
    void narrowing_data();
    void narrowing();
    void narrowing_a_folder();

    void atomic_writes_data();
    void atomic_writes();
    void data_folder_writers_data();
    void data_folder_writers();

private:
    // Path of name inside this test's own temporary folder.
    QString dir(const QString& name) const { return temporary_->filePath(name); }
    std::unique_ptr<QTemporaryDir> temporary_;
    std::unique_ptr<SecretServiceDoubles> doubles_;
    // The umask in force before init, put back by cleanup.
    mode_t umask_ = 0;
};

// Runs before every test and every data row, so each row starts with an empty data area, a fresh
// temporary folder and new secret-service doubles.
void PrivateFilesTest::init()
{
    test_environment().clear_data();
    temporary_ = std::make_unique<QTemporaryDir>();
    doubles_ = std::make_unique<SecretServiceDoubles>();
    // The usual desktop umask: new files 0644, new folders 0755, unless made private.
    umask_ = ::umask(022);
}

// The umask is restored first, then the doubles are dropped and the temporary folder is deleted
// with its contents.
void PrivateFilesTest::cleanup()
{
    ::umask(umask_);
    doubles_.reset();
    temporary_.reset();
}

void PrivateFilesTest::new_private_folder()
{
    const QString folder = dir("parent/child");
    // Both missing levels are created, but only the last folder gets 0700.
    QVERIFY(platform::make_private_folder(folder).ok());
    QCOMPARE(mode_of(folder), 0700);
    // Parents are ordinary folders of the user's.
    QCOMPARE(mode_of(dir("parent")), 0755);
    // An existing folder stays as it is: only start-up narrows what was there before.
    make_with_mode(dir("shared"), 0755, true);
    QVERIFY(platform::make_private_folder(dir("shared")).ok());
    QCOMPARE(mode_of(dir("shared")), 0755);
}

void PrivateFilesTest::private_folder_cannot_be_made()
{
    // A regular file at the path makes creation fail, and the error text names that path.
    put_file_content(dir("in-the-way"), "file");
    const platform::Outcome<> made = platform::make_private_folder(dir("in-the-way"));
    QVERIFY(!made.ok());
    QCOMPARE(made.error(), "Cannot create the folder " + dir("in-the-way"));
}

void PrivateFilesTest::narrowing_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    // Narrowing clears the group and other bits and keeps the owner's: 0755 & 0700 gives 0700 and
    // 0444 gives 0400, so an owner write bit that was absent is not added.
    QTest::newRow("readable file") << false << 0644 << 0600;
    QTest::newRow("writable by all") << false << 0666 << 0600;
    QTest::newRow("executable file keeps its owner's bits") << false << 0755 << 0700;
    QTest::newRow("owner-only file") << false << 0600 << 0600;
    QTest::newRow("read-only file stays read-only") << false << 0444 << 0400;
    QTest::newRow("open folder") << true << 0755 << 0700;
    QTest::newRow("group folder") << true << 0770 << 0700;
}

void PrivateFilesTest::narrowing()
{
    QFETCH(bool, folder);
    QFETCH(int, before);
    QFETCH(int, after);
    // The same name is safe in every row because init hands each row a new temporary folder.
    make_with_mode(dir("entry"), before, folder);
    QVERIFY(platform::restrict_to_owner(dir("entry")).ok());
    QCOMPARE(mode_of(dir("entry")), after);
}

void PrivateFilesTest::narrowing_a_folder()
{
    const QString data = dir("data");
    make_with_mode(data, 0755, true);
    make_with_mode(data + "/connections.json", 0644);
    make_with_mode(data + "/.hidden", 0640);
    make_with_mode(data + "/inner", 0755, true);
    make_with_mode(data + "/inner/deeper", 0644);
    // A link to a file outside: the file it points at belongs to someone else's business.
    make_with_mode(dir("outside"), 0644);
    QVERIFY(QFile::link(dir("outside"), data + "/link"));

    // Per the checks below, the folder and its direct entries, hidden ones included, become 0700
    // or 0600, while inner/deeper keeps 0644 and the link's target outside is untouched.
    QVERIFY(platform::restrict_folder_to_owner(data).ok());
    QCOMPARE(mode_of(data), 0700);
    QCOMPARE(mode_of(data + "/connections.json"), 0600);
    QCOMPARE(mode_of(data + "/.hidden"), 0600);
    QCOMPARE(mode_of(data + "/inner"), 0700);
    QCOMPARE(mode_of(data + "/inner/deeper"), 0644);
    QCOMPARE(mode_of(dir("outside")), 0644);
    // A folder that does not exist counts as success.
    QVERIFY(platform::restrict_folder_to_owner(dir("missing")).ok());
}

void PrivateFilesTest::atomic_writes_data()
{
    QTest::addColumn<int>("existing");
    QTest::addColumn<FileAccess>("access");
    QTest::addColumn<int>("expected");
    // -1 means no file beforehand; "new-folder" is then missing too, so the write has to create
    // it.
    QTest::newRow("new private file") << -1 << FileAccess::OWNER_ONLY << 0600;
    QTest::newRow("private file replacing an open one") << 0644 << FileAccess::OWNER_ONLY << 0600;
    QTest::newRow("new file of the user's") << -1 << FileAccess::USER_DEFAULT << 0644;
    // USER_DEFAULT keeps the mode of the file it replaces (0640); a new file gets 0666 less umask
    // 022, which is 0644.
    QTest::newRow("file of the user's keeps its mode") << 0640 << FileAccess::USER_DEFAULT << 0640;
}

void PrivateFilesTest::atomic_writes()
{
    QFETCH(int, existing);
    QFETCH(FileAccess, access);
    QFETCH(int, expected);
    const QString path = dir("new-folder/file");
    if (existing >= 0)
        make_with_mode(path, existing);
    write_file_atomically(path, "new content", access);
    QCOMPARE(file_content(path), QByteArray("new content"));
    QCOMPARE(mode_of(path), expected);
    // When the parent had to be made, its mode follows the access: 0700 for OWNER_ONLY, otherwise
    // 0777 less 022, which is 0755.
    if (existing < 0)
        QCOMPARE(mode_of(dir("new-folder")), access == FileAccess::OWNER_ONLY ? 0700 : 0755);
}

void PrivateFilesTest::data_folder_writers_data()
{
    QTest::addColumn<Writer>("write");
    QTest::addColumn<QString>("file");
    // Each row pairs a writer with the file it should produce in the data folder; the last name is
    // only a prefix because set_aside_damaged_file adds a suffix.
    QTest::newRow("vault") << Writer([] { write_credential_vault({{"a", "b"}}); }) << "credentials.dat";
    QTest::newRow("trusted RDP certificates") << Writer([] {
        RdpKnownCertificates::from_bytes("[rdp.example]:3389 kept as it is\n")
            .save(rdp_certificates_path());
    }) << "rdp_certificates";
    QTest::newRow("PIN file") << Writer([] { save_pin_hash("abc"); }) << "app_lock.dat";
    QTest::newRow("lock marker") << Writer([] { set_lock_disabled(true); }) << "app_lock.disabled";
    QTest::newRow("known hosts") << Writer([] {
        KnownHosts::from_bytes("host ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA==\n").save(known_hosts_path());
    }) << "known_hosts";
    QTest::newRow("damaged profile file") << Writer([] {
        make_data_dir();
        // The profile file starts at 0644, so its set-aside copy must still come out 0600.
        make_with_mode(constants().CONNECTIONS_FILE, 0644);
        set_aside_damaged_file(constants().CONNECTIONS_FILE);
    }) << "connections.json.damaged-";
}

void PrivateFilesTest::data_folder_writers()
{
    QFETCH(Writer, write);
    QFETCH(QString, file);
    // A leftover from before, open to all, is narrowed when it is written again.
    if (file == "rdp_certificates") {
        make_data_dir();
        make_with_mode(constants().DATA_DIR + "/" + file, 0644);
    }
    write();
    QCOMPARE(mode_of(constants().DATA_DIR), 0700);
    const QStringList written =
        QDir(constants().DATA_DIR).entryList({file + "*"}, QDir::Files | QDir::Hidden);
    QCOMPARE(written.size(), 1);
    QCOMPARE(mode_of(constants().DATA_DIR + "/" + written.first()), 0600);
}

KESTRUNE_GUILESS_TEST_MAIN(PrivateFilesTest)
#include "test_private_files.moc"
