/*
 * Tests the Linux classes behind the platform's credential and data-protection services, which
 * keep a per-user folder holding a 32-byte master key and an encrypted credential table. Protect
 * creates the key on first use with owner-only modes, and unprotect refuses blobs that were made
 * under another key or damaged anywhere. The credential manager keeps its table encrypted, capped
 * in size and put down as a new file on each write. Other tests cover how the folder follows
 * XDG_DATA_HOME and HOME, what the platform factories return, and the swap to test doubles. init
 * clears the data and makes a fresh temporary folder per test, so folder() does not exist when a
 * test starts.
 */
#include "platform/credential_manager.h"
#include "platform/data_protection.h"
#include "platform/platform.h"
#include "platform/linux/standin_credential_manager.h"
#include "platform/linux/standin_data_protection.h"
#include "platform/linux/standin_files.h"
#include "support/memory_secret_services.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using platform::GenericCredential;
using platform::linux_backend::StandinCredentialManager;
using platform::linux_backend::StandinDataProtection;

namespace {

// Keeps the permission bits together with the setuid, setgid and sticky bits, so 0600 is matched
// exactly. The -1 returned for a path that cannot be stat'ed never equals an expected mode.
int mode_of(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

}  // namespace

class StandinSecretsTest : public QObject {
    Q_OBJECT
private slots:
    void init();

    void store_folder_follows_data_home_data();
    void store_folder_follows_data_home();

    void protect_round_trip();
    void master_key_is_made_once_owner_only();
    void unprotect_makes_no_key();
    void another_home_cannot_decrypt();
    void damaged_blobs_are_refused_data();
    void damaged_blobs_are_refused();
    void damaged_master_key_is_kept();

    void credentials_round_trip();
    void missing_credential();
    void blob_size_limit_data();
    void blob_size_limit();
    void table_is_encrypted_and_owner_only();
    void table_is_replaced_in_one_step();
    void table_of_another_home_is_left_alone();

    void backend_provides_the_standin_services();
    void absent_factory_is_unavailable();
    void test_swap_replaces_and_restores();

private:
    QString folder() const { return dir_->filePath("store"); }
    // Replaced by each init; the previous temporary folder and everything in it is removed along
    // with it.
    std::unique_ptr<QTemporaryDir> dir_;
};

void StandinSecretsTest::init()
{
    test_environment().clear_data();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void StandinSecretsTest::store_folder_follows_data_home_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("xdg_data_home");
    QTest::addColumn<QString>("expected");
    const QString home = test_environment().home();
    // An absolute value is used as the data home, and the store folder goes directly under it.
    QTest::newRow("absolute") << true << "/srv/data" << "/srv/data/kestrune-standin";
    // A relative value counts as unset, and the path falls back to the home's .local/share.
    QTest::newRow("relative is ignored")
        << true << "data" << home + "/.local/share/kestrune-standin";
    QTest::newRow("empty") << true << "" << home + "/.local/share/kestrune-standin";
    QTest::newRow("unset") << false << "" << home + "/.local/share/kestrune-standin";
}

void StandinSecretsTest::store_folder_follows_data_home()
{
    QFETCH(bool, set);
    QFETCH(QString, xdg_data_home);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    if (set)
        qputenv("XDG_DATA_HOME", xdg_data_home.toUtf8());
    else
        qunsetenv("XDG_DATA_HOME");
    const QString folder = platform::linux_backend::store_folder();
    // The variable is restored before the comparison, because a failing QCOMPARE returns from the
    // test and would skip any later restore.
    qputenv("XDG_DATA_HOME", saved);
    QCOMPARE(folder, expected);
}

void StandinSecretsTest::protect_round_trip()
{
    StandinDataProtection protection(folder());
    const QByteArray secret = "{\"TolvaneKestrune/id/password\": \"hunter2\"}";
    const auto blob = protection.protect(secret, "Tolvane Kestrune encrypted credentials");
    QVERIFY2(blob.ok(), qPrintable(blob.error()));
    QVERIFY(!blob.value().contains("hunter2"));
    // Protecting the same data twice gives different blobs, so each call adds something random;
    // the blob layout further down has a 12-byte nonce.
    const auto second = protection.protect(secret, "Tolvane Kestrune encrypted credentials");
    QVERIFY(second.value() != blob.value());

    const auto plain = protection.unprotect(blob.value());
    QVERIFY2(plain.ok(), qPrintable(plain.error()));
    QCOMPARE(plain.value().data, secret);
    // The description comes back with the data, so it travels inside the blob.
    QCOMPARE(plain.value().description, QString("Tolvane Kestrune encrypted credentials"));

    // Empty data and an empty description still make a blob that decrypts.
    const auto empty = protection.unprotect(protection.protect({}, "").value());
    QVERIFY(empty.ok());
    QCOMPARE(empty.value().data, QByteArray());
}

void StandinSecretsTest::master_key_is_made_once_owner_only()
{
    StandinDataProtection protection(folder());
    // The key file is made lazily, on the first protect.
    QVERIFY(!QFileInfo::exists(protection.master_key_file()));
    QVERIFY(protection.protect("one", "d").ok());
    const QByteArray key = file_content(protection.master_key_file());
    QCOMPARE(key.size(), 32);
    QCOMPARE(mode_of(protection.master_key_file()), 0600);
    // The key file is owner read-write only, and its folder is owner-only.
    QCOMPARE(mode_of(folder()), 0700);
    QVERIFY(protection.protect("two", "d").ok());
    QCOMPARE(file_content(protection.master_key_file()), key);
    // Hidden files are listed too, so a leftover dot-file from writing the key would show here.
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"master.key"});
}

void StandinSecretsTest::unprotect_makes_no_key()
{
    // The blob comes from a key in another folder.
    const QByteArray blob = StandinDataProtection(dir_->filePath("elsewhere"))
                                .protect("secret", "d")
                                .value();
    StandinDataProtection protection(folder());
    const auto plain = protection.unprotect(blob);
    QVERIFY(!plain.ok());
    QCOMPARE(plain.error(), QString("The data cannot be decrypted by the current user."));
    // Unprotect here created neither the folder nor a key; a fresh key could not have opened the
    // blob anyway.
    QVERIFY(!QFileInfo::exists(folder()));
}

void StandinSecretsTest::another_home_cannot_decrypt()
{
    // The factory finds the user's folder through the environment, as each user has their own.
    const QByteArray saved_home = qgetenv("HOME");
    const QByteArray saved_xdg = qgetenv("XDG_DATA_HOME");
    // Without XDG_DATA_HOME the store follows HOME, so switching HOME switches users.
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", QFile::encodeName(dir_->filePath("ann")));
    // Each factory call reads the environment at that moment, as the two key files checked at the
    // end, one under each home, show.
    const auto made_by_ann = platform::data_protection_of(platform::native_backend())
                                 ->protect("ann's secret", "Kestrune app lock");
    qputenv("HOME", QFile::encodeName(dir_->filePath("bob")));
    const auto bob = platform::data_protection_of(platform::native_backend());
    const bool bob_protects = bob->protect("bob's own", "d").ok();
    const auto read_by_bob = bob->unprotect(made_by_ann.value());
    // Restored before the checks, for the same reason as in store_folder_follows_data_home.
    qputenv("HOME", saved_home);
    qputenv("XDG_DATA_HOME", saved_xdg);

    QVERIFY(made_by_ann.ok());
    QVERIFY(bob_protects);
    QVERIFY(!read_by_bob.ok());
    QCOMPARE(read_by_bob.error(), QString("The data cannot be decrypted by the current user."));
    QVERIFY(QFileInfo::exists(dir_->filePath("ann/.local/share/kestrune-standin/master.key")));
    QVERIFY(QFileInfo::exists(dir_->filePath("bob/.local/share/kestrune-standin/master.key")));
}

void StandinSecretsTest::damaged_blobs_are_refused_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QString>("error");
    const QString undecryptable = "The data cannot be decrypted by the current user.";
    const QString not_a_blob = "The data is not a protected blob.";
    // Blob of 4 bytes of data with the description "desc": header 9, description 4, nonce 12,
    // ciphertext 4, tag 16.
    QTest::newRow("magic") << 0 << -1 << not_a_blob;
    QTest::newRow("version") << 4 << -1 << not_a_blob;
    // The description takes bytes 9 to 12; flipping a bit there makes decryption fail, so a
    // changed description is detected.
    QTest::newRow("description") << 10 << -1 << undecryptable;
    // The nonce takes bytes 13 to 24, the ciphertext 25 to 28 and the tag 29 to 44; 14, 26 and 44
    // fall inside each of them.
    QTest::newRow("nonce") << 14 << -1 << undecryptable;
    QTest::newRow("ciphertext") << 26 << -1 << undecryptable;
    QTest::newRow("tag") << 44 << -1 << undecryptable;
    // Header, description, nonce and tag take 41 bytes without any ciphertext: 40 is below that
    // and is not a blob, while 44 parses and fails only at decryption.
    QTest::newRow("cut short") << -1 << 40 << not_a_blob;
    QTest::newRow("tag missing a byte") << -1 << 44 << undecryptable;
    QTest::newRow("empty") << -1 << 0 << not_a_blob;
}

void StandinSecretsTest::damaged_blobs_are_refused()
{
    QFETCH(int, position);
    QFETCH(int, keep);
    QFETCH(QString, error);
    StandinDataProtection protection(folder());
    QByteArray blob = protection.protect("data", "desc").value();
    // 9 + 4 + 12 + 4 + 16 = 45, the layout given above.
    QCOMPARE(blob.size(), 45);
    // A column holding -1 skips that kind of damage; each row uses exactly one.
    if (position >= 0)
        blob[position] = char(blob.at(position) ^ 0x01);
    if (keep >= 0)
        blob.truncate(keep);
    const auto plain = protection.unprotect(blob);
    QVERIFY(!plain.ok());
    QCOMPARE(plain.error(), error);
}

void StandinSecretsTest::damaged_master_key_is_kept()
{
    StandinDataProtection protection(folder());
    // A key file one byte short of 32.
    put_file_content(protection.master_key_file(), QByteArray(31, 'k'));
    const auto blob = protection.protect("data", "d");
    QVERIFY(!blob.ok());
    QCOMPARE(blob.error(), "The master key " + protection.master_key_file()
                               + " is damaged: it must hold 32 bytes.");
    // Protect reports the damage and leaves the file as it was instead of making a new key.
    QCOMPARE(file_content(protection.master_key_file()), QByteArray(31, 'k'));
}

void StandinSecretsTest::credentials_round_trip()
{
    StandinCredentialManager manager(folder());
    const GenericCredential first{"TolvaneKestrune/id/password", "ann", utf16le_bytes("p\u00e4ss"),
                                  "Tolvane Kestrune credential"};
    QVERIFY(manager.write(first).ok());
    // An empty user name, blob and comment are accepted and read back empty.
    QVERIFY(manager.write({"Kestrune/app-lock", "app-lock", "", ""}).ok());

    const auto read = manager.read("TolvaneKestrune/id/password");
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QCOMPARE(read.value().target_name, first.target_name);
    QCOMPARE(read.value().user_name, QString("ann"));
    QCOMPARE(read.value().blob, first.blob);
    QCOMPARE(read.value().comment, QString("Tolvane Kestrune credential"));
    QCOMPARE(manager.read("Kestrune/app-lock").value().blob, QByteArray());

    // A write to a target that already exists replaces its user name and blob.
    QVERIFY(manager.write({first.target_name, "bob", "x", "second"}).ok());
    QCOMPARE(manager.read(first.target_name).value().user_name, QString("bob"));
    QCOMPARE(manager.read(first.target_name).value().blob, QByteArray("x"));

    QVERIFY(manager.remove(first.target_name).ok());
    QVERIFY(!manager.read(first.target_name).ok());
    // Removing one target leaves the other in the table.
    QVERIFY(manager.read("Kestrune/app-lock").ok());
}

void StandinSecretsTest::missing_credential()
{
    StandinCredentialManager manager(folder());
    const auto read = manager.read("Kestrune/none");
    QVERIFY(!read.ok());
    QCOMPARE(read.error(), QString("No credential is stored under \"Kestrune/none\"."));
    // Writing another entry makes the table exist, so the remove below is checked against a real
    // table, not a missing file.
    QVERIFY(manager.write({"Kestrune/other", "", "x", ""}).ok());
    const auto removed = manager.remove("Kestrune/none");
    QVERIFY(!removed.ok());
    QCOMPARE(removed.error(), QString("No credential is stored under \"Kestrune/none\"."));
    // The failed remove left the table's other entry in place.
    QVERIFY(manager.read("Kestrune/other").ok());
}

void StandinSecretsTest::blob_size_limit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("2560 bytes") << 2560 << true;
    QTest::newRow("2561 bytes") << 2561 << false;
    // 2560 bytes are 1280 UTF-16 units; the limit is counted in bytes, so 2561 is refused just as
    // the even 2562 is.
    QTest::newRow("1281 UTF-16 units") << 2562 << false;
}

void StandinSecretsTest::blob_size_limit()
{
    QFETCH(int, size);
    QFETCH(bool, accepted);
    StandinCredentialManager manager(folder());
    const auto written = manager.write({"TolvaneKestrune/id/password", "", QByteArray(size, 'a'), ""});
    QCOMPARE(written.ok(), accepted);
    if (accepted) {
        QCOMPARE(manager.read("TolvaneKestrune/id/password").value().blob.size(), size);
    } else {
        QCOMPARE(written.error(),
                 QString("The credential holds %1 bytes; at most 2560 are accepted.").arg(size));
        // A refused write creates no table file: the size is checked before anything reaches the
        // disk.
        QVERIFY(!QFileInfo::exists(manager.table_file()));
    }
}

void StandinSecretsTest::table_is_encrypted_and_owner_only()
{
    StandinCredentialManager manager(folder());
    const QString marker = "marker-7f3a9c";
    QVERIFY(manager.write({"TolvaneKestrune/id/password", "ann", utf16le_bytes(marker), "c"}).ok());
    const QByteArray table = file_content(manager.table_file());
    QVERIFY(!table.isEmpty());
    QVERIFY(!table.contains(marker.toUtf8()));
    // The marker is not in the table as UTF-8, as UTF-16LE or as base64 of that, and the target
    // name is hidden too, so names are encrypted along with secrets.
    QVERIFY(!table.contains(utf16le_bytes(marker)));
    QVERIFY(!table.contains(utf16le_bytes(marker).toBase64()));
    QVERIFY(!table.contains("TolvaneKestrune/id"));
    // Like the master key, the table is owner read-write only.
    QCOMPARE(mode_of(manager.table_file()), 0600);
}

void StandinSecretsTest::table_is_replaced_in_one_step()
{
    StandinCredentialManager manager(folder());
    QVERIFY(manager.write({"Kestrune/one", "", "1", ""}).ok());
    // A second name for the old file: a write in place would change what it shows.
    const QString old_link = dir_->filePath("old-table");
    // A hard link keeps the old file reachable under a second name.
    QCOMPARE(::link(QFile::encodeName(manager.table_file()).constData(),
                    QFile::encodeName(old_link).constData()),
             0);
    const QByteArray before = file_content(old_link);

    QVERIFY(manager.write({"Kestrune/two", "", "2", ""}).ok());
    // The link still shows the old bytes, so the write put a new file under the table's name
    // rather than changing the old one.
    QCOMPARE(file_content(old_link), before);
    QVERIFY(file_content(manager.table_file()) != before);
    QVERIFY(manager.read("Kestrune/one").ok());
    QVERIFY(manager.read("Kestrune/two").ok());
    QVERIFY(manager.remove("Kestrune/one").ok());
    // After writes and a remove, only the table and the key remain: no temporary file is left
    // behind.
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"credentials.table", "master.key"}));
}

void StandinSecretsTest::table_of_another_home_is_left_alone()
{
    StandinCredentialManager ann(dir_->filePath("ann"));
    QVERIFY(ann.write({"Kestrune/one", "", "1", ""}).ok());
    // The second manager gets its own folder and key by writing first.
    StandinCredentialManager bob(folder());
    QVERIFY(bob.write({"Kestrune/mine", "", "2", ""}).ok());
    QVERIFY(QFile::remove(bob.table_file()));
    // The second manager's table is replaced by a copy of the first one's, which its key cannot
    // open.
    QVERIFY(QFile::copy(ann.table_file(), bob.table_file()));
    const QByteArray copied = file_content(bob.table_file());

    const auto read = bob.read("Kestrune/one");
    QVERIFY(!read.ok());
    QCOMPARE(read.error(), QString("The data cannot be decrypted by the current user."));
    // Write and remove fail too, instead of replacing a table this key cannot read.
    QVERIFY(!bob.write({"Kestrune/two", "", "2", ""}).ok());
    QVERIFY(!bob.remove("Kestrune/one").ok());
    // The copied table is left byte for byte as it was.
    QCOMPARE(file_content(bob.table_file()), copied);
}

void StandinSecretsTest::backend_provides_the_standin_services()
{
    const auto manager = platform::credential_manager_of(platform::native_backend());
    // On Linux the native backend gives the classes under test.
    QVERIFY(dynamic_cast<StandinCredentialManager*>(manager.get()));
    QVERIFY(manager->write({"Kestrune/one", "ann", "1", "c"}).ok());
    // The store sits under the test root's xdg-data folder, so the test environment points
    // XDG_DATA_HOME there.
    const QString store = test_environment().root() + "/xdg-data/kestrune-standin";
    QCOMPARE(QDir(store).entryList(QDir::Files),
             QStringList({"credentials.table", "master.key"}));
    const auto protection = platform::data_protection_of(platform::native_backend());
    QVERIFY(dynamic_cast<StandinDataProtection*>(protection.get()));
    QCOMPARE(protection->unprotect(protection->protect("x", "d").value()).value().data,
             QByteArray("x"));
    // Nothing of the stand-in lands in the application's folder.
    QCOMPARE(QDir(test_environment().appdata()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void StandinSecretsTest::absent_factory_is_unavailable()
{
    // A default Backend has no factories. The services returned can still be called, and each call
    // fails with that service's unavailable message.
    const platform::Backend none{};
    const auto manager = platform::credential_manager_of(none);
    const QString manager_text = "Windows Credential Manager is unavailable on this system.";
    QCOMPARE(manager->read("Kestrune/one").error(), manager_text);
    QCOMPARE(manager->write({"Kestrune/one", "", "1", ""}).error(), manager_text);
    QCOMPARE(manager->remove("Kestrune/one").error(), manager_text);
    QVERIFY(!manager->write({"Kestrune/one", "", "1", ""}).ok());

    const auto protection = platform::data_protection_of(none);
    const QString protection_text = "The Windows Data Protection API is unavailable on this system.";
    QCOMPARE(protection->protect("x", "d").error(), protection_text);
    QCOMPARE(protection->unprotect("x").error(), protection_text);
    QVERIFY(!protection->protect("x", "d").ok());
}

void StandinSecretsTest::test_swap_replaces_and_restores()
{
    {
        SecretServiceDoubles doubles;
        // While the doubles live, both global accessors return them.
        QCOMPARE(&platform::credential_manager(),
                 static_cast<platform::CredentialManager*>(doubles.credentials.get()));
        QCOMPARE(&platform::data_protection(),
                 static_cast<platform::DataProtection*>(doubles.protection.get()));
    }
    // Once the doubles go out of scope, the accessors return the classes under test again.
    QVERIFY(dynamic_cast<StandinCredentialManager*>(&platform::credential_manager()));
    QVERIFY(dynamic_cast<StandinDataProtection*>(&platform::data_protection()));
}

KESTRUNE_GUILESS_TEST_MAIN(StandinSecretsTest)
#include "test_standin_secrets.moc"
