/*
 * Runs the credential store, the vault and the PIN store through whichever credential manager and
 * data protection the platform hands out. The run happens once over the Standin classes and once
 * over the keyring classes, and the_expected_backend_serves makes sure the right pair answers.
 * Before each test, init empties the test data and passes nullptr to both testing overrides, so
 * records do not carry over. Tests climb from raw manager calls up to save_password and
 * read_password, check where a secret lands by its size, and scan every file under the test root
 * for the marker in UTF-8 and UTF-16LE.
 */
#include "common/constants.h"
#include "platform/credential_manager.h"
#include "platform/data_protection.h"
#include "platform/linux/keyring_credential_manager.h"
#include "platform/linux/keyring_data_protection.h"
#include "platform/linux/standin_credential_manager.h"
#include "platform/linux/standin_data_protection.h"
#include "platform/utf16le.h"
#include "secrets/credential_store.h"
#include "secrets/credential_vault.h"
#include "secrets/pin_store.h"
#include "support/failure_text.h"
#include "support/keyring_fixture.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// The credential store, the vault and the PIN store on the backend's own services, as the
// program uses them. This program runs twice: on the encrypted files that stand in where no
// keyring runs, and (KESTRUNE_TEST_SECRET_STORE=keyring) on GNOME Keyring.

using platform::GenericCredential;
using platform::linux_backend::KeyringCredentialManager;
using platform::linux_backend::KeyringDataProtection;
using platform::linux_backend::StandinCredentialManager;
using platform::linux_backend::StandinDataProtection;

namespace {

// MARKER is searched for in stored bytes and files, and must never show in plain form on disk.
const QString MARKER = "mArKeR-93c1d7";
// A fixed PIN hash text that the PIN store must return unchanged.
const QString HASH = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Every profile shares one fixed id, so profiles made with different protocols name the same
// credentials.
Connection profile(const QString& protocol = "RDP", const QString& key_path = QString())
{
    Connection c("Web", "web.example.test");
    c.id = "6f1c1a7e-3b2d-4c8e-9f10-2a3b4c5d6e7f";
    c.username = "ann";
    c.protocol = protocol;
    c.ssh_key_path = key_path;
    return c;
}

// The target name the store uses for the profile's secret of one kind, which the tests read
// straight from the manager.
QString stable_name(const QString& kind = "password")
{
    return "TolvaneKestrune/" + profile().id + "/" + kind;
}

// The folder the Standin backend keeps its files in, under the test root.
QString store_folder() { return test_environment().root() + "/xdg-data/kestrune-standin"; }

int mode_of(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Every file below the test's own home, application data and user data folders.
QStringList files_on_disk()
{
    QStringList files;
    // Hidden files count too, and subfolders are walked, so the store's own files are checked as
    // well.
    QDirIterator it(test_environment().root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

}  // namespace

class SecretBackendsTest : public QObject {
    Q_OBJECT
private slots:
    void init();

    void the_expected_backend_serves();
    void credentials_round_trip();
    void blob_size_limit_data();
    void blob_size_limit();
    void data_protection_round_trip();

    void save_read_delete_through_the_store();
    void long_secret_lives_in_the_vault();
    void pin_store_round_trip();
    void nothing_secret_on_disk();
    void keyring_shows_saved_secrets();

private:
    // Both return whatever the platform hands out at the time of the call, after init's reset.
    platform::CredentialManager& manager() { return platform::credential_manager(); }
    platform::DataProtection& protection() { return platform::data_protection(); }
};

void SecretBackendsTest::init()
{
    test_environment().clear_data();
    platform::testing::use_credential_manager(nullptr);
    platform::testing::use_data_protection(nullptr);
}

void SecretBackendsTest::the_expected_backend_serves()
{
    // A keyring run that silently fell back to the files would test nothing of the keyring.
    if (keyring_run()) {
        QVERIFY(dynamic_cast<KeyringCredentialManager*>(&manager()));
        QVERIFY(dynamic_cast<KeyringDataProtection*>(&protection()));
    } else {
        QVERIFY(dynamic_cast<StandinCredentialManager*>(&manager()));
        QVERIFY(dynamic_cast<StandinDataProtection*>(&protection()));
    }
}

void SecretBackendsTest::credentials_round_trip()
{
    // The blob is the UTF-16LE bytes of "päss", with a non-ASCII character, and must come back
    // byte for byte.
    const GenericCredential first{stable_name(), "ann", utf16le_bytes(QString::fromUtf8("p\xc3\xa4ss")),
                                  "Tolvane Kestrune credential"};
    QVERIFY(manager().write(first).ok());
    // A record with an empty blob must also store and read back as empty.
    QVERIFY(manager().write({"Kestrune/app-lock", "app-lock", QByteArray(), ""}).ok());
    const auto read = manager().read(stable_name());
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QCOMPARE(read.value().target_name, first.target_name);
    QCOMPARE(read.value().user_name, first.user_name);
    QCOMPARE(read.value().blob, first.blob);
    QCOMPARE(read.value().comment, first.comment);
    QCOMPARE(manager().read("Kestrune/app-lock").value().blob, QByteArray());

    // A second write replaces the record, user name and comment included.
    QVERIFY(manager().write({stable_name(), "bob", "x", "second"}).ok());
    QCOMPARE(manager().read(stable_name()).value().user_name, QString("bob"));
    QCOMPARE(manager().read(stable_name()).value().comment, QString("second"));
    QCOMPARE(manager().read(stable_name()).value().blob, QByteArray("x"));

    QVERIFY(manager().remove(stable_name()).ok());
    // Reading a name that is not stored and removing it give the same message.
    const QString missing = "No credential is stored under \"" + stable_name() + "\".";
    QCOMPARE(manager().read(stable_name()).error(), missing);
    QCOMPARE(manager().remove(stable_name()).error(), missing);
    // Removing one name leaves the other record in place.
    QVERIFY(manager().read("Kestrune/app-lock").ok());
    // Names match exactly.
    QVERIFY(!manager().read("kestrune/app-lock").ok());
}

void SecretBackendsTest::blob_size_limit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("accepted");
    // 2560 bytes is the last size accepted; one byte more is refused with a message naming the
    // size.
    QTest::newRow("2560 bytes") << 2560 << true;
    QTest::newRow("2561 bytes") << 2561 << false;
}

void SecretBackendsTest::blob_size_limit()
{
    QFETCH(int, size);
    QFETCH(bool, accepted);
    const auto written = manager().write({stable_name(), "", QByteArray(size, 'a'), ""});
    QCOMPARE(written.ok(), accepted);
    if (accepted) {
        QCOMPARE(manager().read(stable_name()).value().blob.size(), size);
    } else {
        QCOMPARE(written.error(),
                 QString("The credential holds %1 bytes; at most 2560 are accepted.").arg(size));
        // A refused write stores nothing, and init emptied the data, so no earlier record can be
        // found.
        QVERIFY(!manager().read(stable_name()).ok());
    }
}

void SecretBackendsTest::data_protection_round_trip()
{
    const auto blob = protection().protect("vault " + MARKER.toUtf8(), "Tolvane Kestrune encrypted credentials");
    QVERIFY2(blob.ok(), qPrintable(blob.error()));
    // The protected blob must not hold the marker in plain form.
    QVERIFY(!blob.value().contains(MARKER.toUtf8()));
    const auto plain = protection().unprotect(blob.value());
    QVERIFY2(plain.ok(), qPrintable(plain.error()));
    QCOMPARE(plain.value().data, "vault " + MARKER.toUtf8());
    QCOMPARE(plain.value().description, QString("Tolvane Kestrune encrypted credentials"));

    QByteArray changed = blob.value();
    // Flipping the lowest bit of the last byte must make the blob fail to decrypt rather than
    // yield changed data.
    changed[changed.size() - 1] = char(changed.at(changed.size() - 1) ^ 1);
    QCOMPARE(protection().unprotect(changed).error(), QString("The data cannot be decrypted by the current user."));
    // Bytes that are no blob at all give a different error than a damaged blob.
    QCOMPARE(protection().unprotect("not a blob").error(), QString("The data is not a protected blob."));
}

void SecretBackendsTest::save_read_delete_through_the_store()
{
    const Connection rdp = profile();
    const Connection ssh_key = profile("SSH", "/home/ann/.ssh/id_ed25519");
    // An empty passphrase is still saved and counts as a secret.
    save_password(rdp, "pw " + MARKER);
    save_password(ssh_key, "", KIND_KEY_PASSPHRASE);
    // The manager holds the password as UTF-16LE, and the vault holds it as text under the same
    // name.
    QCOMPARE(manager().read(stable_name()).value().blob, utf16le_bytes("pw " + MARKER));
    QCOMPARE(read_credential_vault().value(stable_name()), "pw " + MARKER);
    QCOMPARE(read_password(rdp), std::optional<QString>("pw " + MARKER));
    QVERIFY(has_secret(ssh_key));
    QCOMPARE(read_password(ssh_key, KIND_KEY_PASSPHRASE), std::optional<QString>(""));

    // Deleting through one profile removes every kind saved under the shared id, leaving both
    // manager and vault empty. A second delete then reports false.
    QVERIFY(delete_password(ssh_key));
    QVERIFY(!has_secret(ssh_key));
    // The password of the same profile id went with it.
    QCOMPARE(read_password(rdp), std::nullopt);
    QVERIFY(!manager().read(stable_name()).ok());
    QCOMPARE(read_credential_vault(), CredentialVault{});
    QVERIFY(!delete_password(rdp));
}

void SecretBackendsTest::long_secret_lives_in_the_vault()
{
    // 1281 characters are 2562 bytes in UTF-16LE, past the 2560-byte limit, so the manager holds
    // nothing and only the vault keeps the password. 1280 characters would just fit.
    const QString too_long = QString(1281, 'y');
    save_password(profile(), too_long);
    QVERIFY(!manager().read(stable_name()).ok());
    QCOMPARE(read_credential_vault().value(stable_name()), too_long);
    QCOMPARE(read_password(profile()), std::optional<QString>(too_long));
}

void SecretBackendsTest::pin_store_round_trip()
{
    QCOMPARE(read_pin_hash(), std::nullopt);
    // Saving a PIN hash switches a disabled lock back on.
    set_lock_disabled(true);
    save_pin_hash(HASH);
    QVERIFY(!is_lock_disabled());
    QCOMPARE(read_pin_hash(), std::optional<QString>(HASH));
    // The hash goes both to the manager under the app lock's name and to the PIN file.
    QCOMPARE(manager().read("TolvaneKestrune/app-lock/pin").value().blob, utf16le_bytes(HASH));
    // The PIN file alone still gives the hash.
    QVERIFY(manager().remove("TolvaneKestrune/app-lock/pin").ok());
    QCOMPARE(read_pin_hash(), std::optional<QString>(HASH));
    delete_pin_hash();
    QCOMPARE(read_pin_hash(), std::nullopt);
    // delete_pin_hash removes the PIN file as well.
    QVERIFY(!QFileInfo::exists(constants().PIN_FILE));
}

void SecretBackendsTest::nothing_secret_on_disk()
{
    save_password(profile(), "pw " + MARKER);
    // The marker followed by 1300 characters exceeds the limit, so this passphrase goes to the
    // vault. The PIN hash is the marker itself.
    save_password(profile("RDP"), MARKER + QString(1300, 'z'), KIND_KEY_PASSPHRASE);
    save_pin_hash(MARKER);
    // Every file must hide the marker in both encodings and be readable by its owner only.
    for (const QString& file : files_on_disk()) {
        const QByteArray bytes = file_content(file);
        QVERIFY2(!bytes.contains(MARKER.toUtf8()), qPrintable(file));
        QVERIFY2(!bytes.contains(utf16le_bytes(MARKER)), qPrintable(file));
        QCOMPARE(mode_of(file), 0600);
    }
    if (keyring_run()) {
        // The master key lives in the keyring; the stand-in's folder is never made.
        QVERIFY(!QFileInfo::exists(store_folder()));
        // The counts pin the set of files: 2 with the keyring and 4 with the Standin backend,
        // whose master key is among them.
        QCOMPARE(files_on_disk().size(), 2);
    } else {
        QCOMPARE(mode_of(store_folder() + "/master.key"), 0600);
        QCOMPARE(mode_of(store_folder()), 0700);
        QCOMPARE(files_on_disk().size(), 4);
    }
}

void SecretBackendsTest::keyring_shows_saved_secrets()
{
    if (!keyring_run())
        QSKIP("Only the keyring's own tools see into the keyring.");
    Connection c = profile();
    save_password(c, "pw " + MARKER);
    // secret_tool runs against the test's keyring daemon. search lists the items whose target
    // attribute is the profile's stable name.
    const QString found = listing_text(test_keyring_daemon()->secret_tool({"search", "target", stable_name()}));
    QVERIFY2(found.contains("label = Tolvane Kestrune: " + c.name + " (" + c.host + ") password\n"),
             qPrintable(found));
    QVERIFY2(found.contains("attribute.user = ann"), qPrintable(found));
    QVERIFY2(found.contains("\nschema = org.tolvane.Kestrune.Credential\n"), qPrintable(found));
    // The secret as text, as the user typed it.
    QCOMPARE(test_keyring_daemon()->secret_tool({"lookup", "target", stable_name()}),
             ("pw " + MARKER).toUtf8());

    // The label follows the profile when it is renamed.
    c.name = "Renamed";
    // Only the name and host change. The id, and so the target, stay the same.
    c.host = "renamed.example.test";
    // relabel_saved_secrets rewrites the label from the changed profile, and the secret still
    // reads back.
    QVERIFY(relabel_saved_secrets(c));
    const QString renamed = listing_text(test_keyring_daemon()->secret_tool({"search", "target", stable_name()}));
    QVERIFY2(renamed.contains("label = Tolvane Kestrune: Renamed (renamed.example.test) password\n"),
             qPrintable(renamed));
    QCOMPARE(read_password(c), std::optional<QString>("pw " + MARKER));
}

KESTRUNE_GUILESS_TEST_MAIN(SecretBackendsTest)
#include "test_secret_backends.moc"
