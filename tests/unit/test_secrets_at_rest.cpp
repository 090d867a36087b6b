/*
 * Checks how passwords, key passphrases and the PIN hash are kept on disk. Every saved secret
 * carries MARKER, and after the reads succeed, no file under the test root may hold it in UTF-8 or
 * UTF-16LE. A second test checks which files exist and their owner-only permissions. A third
 * switches XDG_DATA_HOME to another folder, where nothing saved earlier can be read and saving or
 * deleting leaves the first files byte for byte. init clears the data and remembers XDG_DATA_HOME,
 * and cleanup restores it.
 */
#include "common/constants.h"
#include "platform/credential_manager.h"
#include "platform/data_protection.h"
#include "secrets/credential_store.h"
#include "secrets/pin_store.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// The secret stores on the stand-in services of this system, with their real files.

namespace {

// A distinctive text placed inside each secret, so that a byte search of every file exposes any
// plain copy.
const QString MARKER = "mArKeR-5e1f0c";

Connection profile(const QString& id, const QString& protocol, const QString& key_path)
{
    Connection c("Web", "web.example.test");
    c.id = id;
    c.username = "ann";
    c.protocol = protocol;
    c.ssh_key_path = key_path;
    return c;
}

// Every file below the test's home, application data and user data folders.
QStringList all_files()
{
    QStringList files;
    // Hidden includes dot-files, and Subdirectories walks the whole tree, so no stored file is
    // missed.
    QDirIterator it(test_environment().root(), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

QStringList names_in(const QString& folder)
{
    // Sorted by name so the result can be compared with a fixed list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Returns only the permission bits of st_mode, or -1 when stat fails, so a missing path never
// equals an expected mode.
int mode_of(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Called from init, cleanup and after XDG_DATA_HOME changes, so each of those points starts from
// the same service setup.
void use_backend_services()
{
    platform::testing::use_credential_manager(nullptr);
    platform::testing::use_data_protection(nullptr);
}

}  // namespace

class SecretsAtRestTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void no_secret_is_stored_in_the_clear();
    void files_live_in_their_own_folders();
    void another_home_reads_nothing_and_changes_nothing();

private:
    QString store_folder() const { return test_environment().root() + "/xdg-data/kestrune-standin"; }
    // XDG_DATA_HOME as it was before the test, written back in cleanup because one test replaces
    // it.
    QByteArray saved_xdg_;
};

void SecretsAtRestTest::init()
{
    test_environment().clear_data();
    saved_xdg_ = qgetenv("XDG_DATA_HOME");
    use_backend_services();
}

void SecretsAtRestTest::cleanup()
{
    qputenv("XDG_DATA_HOME", saved_xdg_);
    use_backend_services();
}

void SecretsAtRestTest::no_secret_is_stored_in_the_clear()
{
    const Connection rdp = profile("11111111-1111-4111-8111-111111111111", "RDP", "");
    const Connection ssh = profile("22222222-2222-4222-8222-222222222222", "SSH", "/k");
    const Connection long_one = profile("33333333-3333-4333-8333-333333333333", "RDP", "");
    // Too long for Credential Manager: the vault alone holds it.
    const QString long_secret = MARKER + QString(1300, 'z');
    save_password(rdp, "pw " + MARKER);
    save_password(ssh, "phrase " + MARKER, KIND_KEY_PASSPHRASE);
    save_password(long_one, long_secret);
    // The PIN hash also starts with the marker, so the PIN file is searched for it too.
    save_pin_hash(MARKER + "0123456789abcdef0123456789abcdef0123456789abcdef01");

    QCOMPARE(read_password(rdp), std::optional<QString>("pw " + MARKER));
    QVERIFY(has_secret(ssh));
    QCOMPARE(read_password(long_one), std::optional<QString>(long_secret));
    QVERIFY(read_pin_hash()->startsWith(MARKER));

    const QStringList files = all_files();
    // Four files: app_lock.dat and credentials.dat in the data folder, and credentials.table and
    // master.key in the store folder.
    QCOMPARE(files.size(), 4);
    for (const QString& file : files) {
        const QByteArray bytes = file_content(file);
        QVERIFY2(!bytes.contains(MARKER.toUtf8()), qPrintable(file));
        QVERIFY2(!bytes.contains(utf16le_bytes(MARKER)), qPrintable(file));
    }
}

void SecretsAtRestTest::files_live_in_their_own_folders()
{
    save_password(profile("11111111-1111-4111-8111-111111111111", "RDP", ""), "pw");
    save_pin_hash("abc");
    QCOMPARE(names_in(constants().DATA_DIR), QStringList({"app_lock.dat", "credentials.dat"}));
    QCOMPARE(names_in(store_folder()), QStringList({"credentials.table", "master.key"}));
    // The key and table files are read-write for the owner only, and the folder on the next lines
    // is owner-only too.
    QCOMPARE(mode_of(store_folder() + "/master.key"), 0600);
    QCOMPARE(mode_of(store_folder() + "/credentials.table"), 0600);
    QCOMPARE(mode_of(store_folder()), 0700);
}

void SecretsAtRestTest::another_home_reads_nothing_and_changes_nothing()
{
    const Connection rdp = profile("11111111-1111-4111-8111-111111111111", "RDP", "");
    save_password(rdp, "ann's password");
    save_pin_hash("abc");
    // Snapshots of both files, compared at the end to prove the other user's writes went
    // elsewhere.
    const QByteArray vault = file_content(constants().CREDENTIAL_VAULT);
    const QByteArray pin_file = file_content(constants().PIN_FILE);

    // The same application folder, seen by a user with a data home, and so keys, of their own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(test_environment().root() + "/other-user-data"));
    use_backend_services();
    // Under the other data home, the password, its secret flag and the PIN hash are all absent.
    QCOMPARE(read_password(rdp), std::nullopt);
    QVERIFY(!has_secret(rdp));
    QCOMPARE(read_pin_hash(), std::nullopt);

    save_password(rdp, "bob's password");
    QCOMPARE(read_password(rdp), std::optional<QString>("bob's password"));
    QVERIFY(delete_password(rdp));
    QCOMPARE(file_content(constants().CREDENTIAL_VAULT), vault);
    QCOMPARE(file_content(constants().PIN_FILE), pin_file);
    QCOMPARE(read_password(rdp), std::nullopt);
}

KESTRUNE_GUILESS_TEST_MAIN(SecretsAtRestTest)
#include "test_secrets_at_rest.moc"
