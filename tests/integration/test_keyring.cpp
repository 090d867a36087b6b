#include "common/constants.h"
#include "platform/credential_manager.h"
#include "platform/data_protection.h"
#include "platform/linux/keyring.h"
#include "platform/linux/keyring_credential_manager.h"
#include "platform/linux/keyring_data_protection.h"
#include "platform/linux/secret_services.h"
#include "platform/linux/standin_credential_manager.h"
#include "platform/linux/standin_data_protection.h"
#include "platform/utf16le.h"
#include "secrets/credential_store.h"
#include "secrets/pin_store.h"
#include "secrets/unreadable_secrets.h"
#include "support/failure_text.h"
#include "support/keyring_fixture.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <memory>

// The desktop keyring as the Linux backend reaches it: GNOME Keyring and deliberately broken
// Secret Services, each under a name of its own on a bus that this test starts.

using platform::GenericCredential;
using platform::linux_backend::Keyring;
using platform::linux_backend::KeyringAttributes;
using platform::linux_backend::KeyringCredentialManager;
using platform::linux_backend::KeyringDataProtection;
using platform::linux_backend::StandinCredentialManager;
using platform::linux_backend::StandinDataProtection;
using platform::linux_backend::choose_secret_store;

namespace {

const QString GNOME_KEYRING = "org.freedesktop.secrets";
const QString NOBODY = "org.tolvane.Kestrune.Test.Nobody";
const QString SILENT = "org.tolvane.Kestrune.Test.Silent";
const QString PROMPTING = "org.tolvane.Kestrune.Test.Prompting";
// Short, so the cases that wait for it stay quick; the program's own is longer.
const int TEST_TIMEOUT_MS = 2000;

// The Secret Service that keyrings made from now on reach, through libsecret's own switch.
void use_service(const QString& name) { qputenv("SECRET_SERVICE_BUS_NAME", name.toUtf8()); }

std::shared_ptr<Keyring> keyring_named(const QString& name)
{
    use_service(name);
    return std::make_shared<Keyring>(TEST_TIMEOUT_MS);
}

Connection rdp_profile()
{
    Connection c("Web", "web.example.test");
    c.id = "6f1c1a7e-3b2d-4c8e-9f10-2a3b4c5d6e7f";
    c.username = "ann";
    return c;
}

QString stable_name() { return "TolvaneKestrune/" + rdp_profile().id + "/password"; }

}  // namespace

class KeyringTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void store_is_chosen_by_what_answers_data();
    void store_is_chosen_by_what_answers();

    void standin_secrets_move_into_the_keyring();
    void newer_standin_secrets_win_and_every_key_still_opens();
    void unreadable_standin_store_stays_where_it_is();

    void write_leaves_no_item_but_its_own_data();
    void write_leaves_no_item_but_its_own();
    void move_keeps_the_only_copy_beside_an_older_item();
    void secrets_are_text_the_keyring_tools_show();
    void earlier_items_become_text_once();
    void start_without_the_keyring_finds_secrets_out_of_reach();

    void silent_keyring_fails_within_the_time_out();
    void silent_keyring_loses_nothing_of_the_vault();
    void unlock_prompt_does_not_count_against_the_time_out();
    void turned_down_unlock_is_not_asked_again_at_once();
    void unanswered_prompt_is_given_up();
    void locked_keyring_that_cannot_ask_loses_nothing();

private:
    QString standin_folder() const { return test_environment().root() + "/standin-under-test"; }
    void clear_keyring() const;

    PrivateBus bus_;
    KeyringDaemon daemon_;
};

void KeyringTest::initTestCase()
{
    QVERIFY2(bus_.start(), qPrintable(bus_.error()));
    // Every keyring of this process is reached through this bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
    QVERIFY2(daemon_.start(bus_), qPrintable(daemon_.error()));
}

void KeyringTest::clear_keyring() const
{
    for (const QString& schema : {KeyringCredentialManager::SCHEMA, KeyringDataProtection::SCHEMA})
        daemon_.secret_tool({"clear", "xdg:schema", schema});
    // Items of other programs that some tests put under our names.
    daemon_.secret_tool({"clear", "target", stable_name()});
}

void KeyringTest::init()
{
    use_service(GNOME_KEYRING);
    test_environment().clear_data();
    QDir(standin_folder()).removeRecursively();
    clear_keyring();
}

void KeyringTest::cleanup()
{
    platform::testing::use_credential_manager(nullptr);
    platform::testing::use_data_protection(nullptr);
}

void KeyringTest::store_is_chosen_by_what_answers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("keyring");
    QTest::addColumn<QString>("report");
    const QString files = "Saved secrets are kept in encrypted files in {folder}, as no desktop "
                          "keyring can be used: ";
    QTest::newRow("GNOME Keyring") << GNOME_KEYRING << true
                                   << "Saved secrets are kept in the desktop keyring (Secret Service).";
    QTest::newRow("no Secret Service")
        << NOBODY << false
        << files + "The desktop keyring failed: The name " + NOBODY
               + " was not provided by any .service files";
    QTest::newRow("a Secret Service that never answers")
        << SILENT << false << files + "The desktop keyring did not answer within 5 seconds.";
}

void KeyringTest::store_is_chosen_by_what_answers()
{
    QFETCH(QString, name);
    QFETCH(bool, keyring);
    QFETCH(QString, report);
    StubSecretService silent;
    if (name == SILENT)
        QVERIFY2(silent.start_silent(bus_, SILENT), qPrintable(silent.error()));
    use_service(name);
    const platform::linux_backend::SecretStore store = choose_secret_store(standin_folder());
    QCOMPARE(bool(store.keyring), keyring);
    QCOMPARE(store.report, QStringList{QString(report).replace("{folder}", standin_folder())});
    // What the window says when saved secrets are out of reach: the keyring's own failure.
    QCOMPARE(store.keyring_failure, keyring ? QString() : report.section(": ", 1));
}

void KeyringTest::standin_secrets_move_into_the_keyring()
{
    // What a program without a keyring saved: three credentials, and a blob of the data folder
    // sealed with the stand-in's master key.
    {
        StandinCredentialManager table(standin_folder());
        QVERIFY(table.write({stable_name(), "ann", utf16le_bytes("pw one"), "Tolvane Kestrune credential"}).ok());
        QVERIFY(table.write({"TolvaneKestrune/app-lock/pin", "app-lock", utf16le_bytes("hash"), "lock"}).ok());
        QVERIFY(table.write({"Kestrune/old", "", QByteArray(), ""}).ok());
    }
    const QByteArray vault_blob = StandinDataProtection(standin_folder()).protect("vault text", "d").value();

    const auto store = choose_secret_store(standin_folder());
    QVERIFY(store.keyring);
    QCOMPARE(store.report.value(1), "Moved 3 saved credentials and the master key from "
                                        + standin_folder() + " into the desktop keyring.");

    KeyringCredentialManager manager(keyring_named(GNOME_KEYRING));
    const auto first = manager.read(stable_name());
    QVERIFY2(first.ok(), qPrintable(first.error()));
    QCOMPARE(first.value().blob, utf16le_bytes("pw one"));
    QCOMPARE(first.value().user_name, QString("ann"));
    QCOMPARE(first.value().comment, QString("Tolvane Kestrune credential"));
    QCOMPARE(manager.read("TolvaneKestrune/app-lock/pin").value().blob, utf16le_bytes("hash"));
    QVERIFY(manager.read("Kestrune/old").ok());
    QCOMPARE(manager.read("Kestrune/old").value().blob, QByteArray());

    const auto opened = KeyringDataProtection(keyring_named(GNOME_KEYRING)).unprotect(vault_blob);
    QVERIFY2(opened.ok(), qPrintable(opened.error()));
    QCOMPARE(opened.value().data, QByteArray("vault text"));
    // Nothing of the secrets is left on disk: no table, no key, not even the folder.
    QVERIFY(!QFileInfo::exists(standin_folder()));
    // The keyring shows them to its own tools too.
    QVERIFY(listing_text(daemon_.secret_tool({"search", "target", stable_name()}))
                .contains("label = " + stable_name()));

    // A second start finds nothing more to move.
    QCOMPARE(choose_secret_store(standin_folder()).report.size(), 1);
}

void KeyringTest::newer_standin_secrets_win_and_every_key_still_opens()
{
    // The keyring's own state from an earlier desktop session...
    KeyringCredentialManager manager(keyring_named(GNOME_KEYRING));
    QVERIFY(manager.write({stable_name(), "ann", utf16le_bytes("old"), "c"}).ok());
    KeyringDataProtection keyring_protection(keyring_named(GNOME_KEYRING));
    const QByteArray keyring_blob = keyring_protection.protect("sealed in the keyring's key", "d").value();
    // ...and what a later session without a keyring changed.
    QVERIFY(StandinCredentialManager(standin_folder()).write({stable_name(), "bob", utf16le_bytes("new"), "c"}).ok());
    const QByteArray file_blob = StandinDataProtection(standin_folder()).protect("sealed in the file's key", "d").value();

    const auto store = choose_secret_store(standin_folder());
    QCOMPARE(store.report.value(1), "Moved 1 saved credentials and the master key from "
                                        + standin_folder() + " into the desktop keyring.");
    QCOMPARE(manager.read(stable_name()).value().blob, utf16le_bytes("new"));
    QCOMPARE(manager.read(stable_name()).value().user_name, QString("bob"));
    // One item per name: the replaced record does not linger beside the new one.
    QCOMPARE(listing_text(daemon_.secret_tool({"search", "--all", "target", stable_name()}))
                 .count("label = "),
             1);
    QCOMPARE(keyring_protection.unprotect(keyring_blob).value().data, QByteArray("sealed in the keyring's key"));
    QCOMPARE(keyring_protection.unprotect(file_blob).value().data, QByteArray("sealed in the file's key"));
    // New blobs keep using the key that was in use before.
    const QByteArray fresh = keyring_protection.protect("fresh", "d").value();
    QVERIFY(StandinDataProtection(test_environment().root() + "/none").unprotect(fresh).error()
            == "The data cannot be decrypted by the current user.");
    QCOMPARE(keyring_protection.unprotect(fresh).value().data, QByteArray("fresh"));
}

void KeyringTest::unreadable_standin_store_stays_where_it_is()
{
    StandinCredentialManager table(standin_folder());
    QVERIFY(table.write({stable_name(), "ann", utf16le_bytes("pw"), ""}).ok());
    // The table of another home: its key is not this one.
    QVERIFY(QFile::remove(StandinDataProtection(standin_folder()).master_key_file()));
    QVERIFY(StandinDataProtection(standin_folder()).protect("x", "d").ok());
    const QByteArray table_bytes = file_content(table.table_file());
    const QByteArray key_bytes = file_content(StandinDataProtection(standin_folder()).master_key_file());

    const auto store = choose_secret_store(standin_folder());
    QVERIFY(store.keyring);
    QCOMPARE(store.report.value(1), "Some saved secrets stay in " + standin_folder()
                                        + " until the next start, as they could not be moved into "
                                          "the desktop keyring: The data cannot be decrypted by the "
                                          "current user.");
    QCOMPARE(file_content(table.table_file()), table_bytes);
    QCOMPARE(file_content(StandinDataProtection(standin_folder()).master_key_file()), key_bytes);
    QVERIFY(!KeyringCredentialManager(keyring_named(GNOME_KEYRING)).read(stable_name()).ok());
}

void KeyringTest::write_leaves_no_item_but_its_own_data()
{
    QTest::addColumn<QStringList>("attributes");
    QTest::addColumn<int>("items");
    // An older record of ours with fewer attributes: the new one replaces it.
    QTest::newRow("our kind, fewer attributes")
        << QStringList{"xdg:schema", KeyringCredentialManager::SCHEMA, "target", stable_name()} << 1;
    // Another program's item under the same name is none of ours: it stays.
    QTest::newRow("another program's") << QStringList{"target", stable_name()} << 2;
}

void KeyringTest::write_leaves_no_item_but_its_own()
{
    QFETCH(QStringList, attributes);
    QFETCH(int, items);
    daemon_.secret_tool(QStringList{"store", "--label=made by hand"} + attributes, "older secret");
    QCOMPARE(listing_text(daemon_.secret_tool({"search", "--all", "target", stable_name()})).count("label = "), 1);

    KeyringCredentialManager manager(keyring_named(GNOME_KEYRING));
    const auto written = manager.write({stable_name(), "ann", utf16le_bytes("new"), "c"});
    QVERIFY2(written.ok(), qPrintable(written.error()));
    const auto read = manager.read(stable_name());
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QCOMPARE(read.value().blob, utf16le_bytes("new"));
    QCOMPARE(read.value().user_name, QString("ann"));
    QCOMPARE(listing_text(daemon_.secret_tool({"search", "--all", "target", stable_name()})).count("label = "),
             items);
}

void KeyringTest::move_keeps_the_only_copy_beside_an_older_item()
{
    // A record of an earlier version, with fewer attributes, under the name being moved.
    daemon_.secret_tool({"store", "--label=older", "xdg:schema", KeyringCredentialManager::SCHEMA, "target",
                         stable_name()},
                        "older secret");
    StandinCredentialManager table(standin_folder());
    QVERIFY(table.write({stable_name(), "ann", utf16le_bytes("the only copy"), "c"}).ok());

    const auto store = choose_secret_store(standin_folder());
    QCOMPARE(store.report.value(1), "Moved 1 saved credentials and the master key from "
                                        + standin_folder() + " into the desktop keyring.");
    const auto read = KeyringCredentialManager(keyring_named(GNOME_KEYRING)).read(stable_name());
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QCOMPARE(read.value().blob, utf16le_bytes("the only copy"));
    QVERIFY(!QFileInfo::exists(table.table_file()));
}

void KeyringTest::secrets_are_text_the_keyring_tools_show()
{
    KeyringCredentialManager manager(keyring_named(GNOME_KEYRING));
    const QString label = "Tolvane Kestrune: Web (web.example.test) password";
    QVERIFY(manager.write({stable_name(), "ann", utf16le_bytes("p\u00e4ss \U0001F511"), "c", label}).ok());
    QCOMPARE(daemon_.secret_tool({"lookup", "target", stable_name()}), QByteArray("p\xc3\xa4ss \xf0\x9f\x94\x91"));
    QVERIFY(listing_text(daemon_.secret_tool({"search", "target", stable_name()})).contains("label = " + label));
    QCOMPARE(manager.read(stable_name()).value().blob, utf16le_bytes("p\u00e4ss \U0001F511"));
    QCOMPARE(manager.read(stable_name()).value().label, label);

    // A blob that is not text stays bytes, and reads back as it was.
    const QByteArray odd("\x01\x02\x03", 3);
    QVERIFY(manager.write({"Kestrune/bytes", "", odd, ""}).ok());
    QCOMPARE(manager.read("Kestrune/bytes").value().blob, odd);
}

void KeyringTest::earlier_items_become_text_once()
{
    // An item as earlier versions wrote it: the UTF-16LE blob itself, as bytes.
    auto keyring = keyring_named(GNOME_KEYRING);
    const KeyringAttributes attributes{{"xdg:schema", KeyringCredentialManager::SCHEMA},
                                       {"target", stable_name()}, {"user", "ann"}, {"comment", "c"}};
    QVERIFY(keyring->store(attributes, stable_name(), utf16le_bytes("old pw"), "application/octet-stream").ok());
    KeyringCredentialManager manager(keyring);
    QCOMPARE(manager.read(stable_name()).value().blob, utf16le_bytes("old pw"));

    const auto first = choose_secret_store(standin_folder());
    QCOMPARE(first.report.value(1), QString("Saved 1 secrets of earlier versions in the desktop keyring as text."));
    QCOMPARE(daemon_.secret_tool({"lookup", "target", stable_name()}), QByteArray("old pw"));
    QCOMPARE(listing_text(daemon_.secret_tool({"search", "--all", "target", stable_name()})).count("label = "), 1);
    const auto read = manager.read(stable_name());
    QCOMPARE(read.value().blob, utf16le_bytes("old pw"));
    QCOMPARE(read.value().user_name, QString("ann"));
    QCOMPARE(read.value().comment, QString("c"));
    QCOMPARE(choose_secret_store(standin_folder()).report.size(), 1);
}

void KeyringTest::start_without_the_keyring_finds_secrets_out_of_reach()
{
    // Saved while the keyring answered: the vault and the PIN file are sealed with its key.
    auto answering = keyring_named(GNOME_KEYRING);
    platform::testing::use_credential_manager(std::make_shared<KeyringCredentialManager>(answering));
    platform::testing::use_data_protection(std::make_shared<KeyringDataProtection>(answering));
    save_password(rdp_profile(), "kept");
    save_pin_hash("0a1b2c");
    QVERIFY(!find_unreadable_secrets().any());

    // The next start finds no keyring and keeps secrets in the stand-in's files.
    platform::testing::use_credential_manager(std::make_shared<StandinCredentialManager>(standin_folder()));
    platform::testing::use_data_protection(std::make_shared<StandinDataProtection>(standin_folder()));
    QCOMPARE(read_pin_hash(), std::nullopt);
    QCOMPARE(look_up_pin_hash().unreadable, QString("The data cannot be decrypted by the current user."));
    const UnreadableSecrets found = find_unreadable_secrets();
    QVERIFY(found.passwords);
    QVERIFY(found.pin);
    QCOMPARE(found.reason, QString("The data cannot be decrypted by the current user."));
}

void KeyringTest::silent_keyring_fails_within_the_time_out()
{
    StubSecretService silent;
    QVERIFY2(silent.start_silent(bus_, SILENT), qPrintable(silent.error()));
    KeyringCredentialManager manager(keyring_named(SILENT));
    const QString no_answer = "The desktop keyring did not answer within 2 seconds.";

    QElapsedTimer clock;
    clock.start();
    const auto read = manager.read(stable_name());
    // D-Bus itself would wait 25 seconds.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!read.ok());
    QCOMPARE(read.error(), no_answer);

    // The window is not frozen once more for every following call.
    clock.restart();
    QCOMPARE(manager.write({stable_name(), "ann", "x", ""}).error(), no_answer);
    QCOMPARE(manager.remove(stable_name()).error(), no_answer);
    QVERIFY2(clock.elapsed() < TEST_TIMEOUT_MS, qPrintable(QString::number(clock.elapsed())));
}

void KeyringTest::silent_keyring_loses_nothing_of_the_vault()
{
    // A vault saved while the keyring answered...
    auto answering = keyring_named(GNOME_KEYRING);
    platform::testing::use_credential_manager(std::make_shared<KeyringCredentialManager>(answering));
    platform::testing::use_data_protection(std::make_shared<KeyringDataProtection>(answering));
    save_password(rdp_profile(), "kept");
    const QByteArray vault = file_content(constants().CREDENTIAL_VAULT);

    // ...and the same keyring when it stops answering.
    StubSecretService silent;
    QVERIFY2(silent.start_silent(bus_, SILENT), qPrintable(silent.error()));
    auto mute = keyring_named(SILENT);
    platform::testing::use_credential_manager(std::make_shared<KeyringCredentialManager>(mute));
    platform::testing::use_data_protection(std::make_shared<KeyringDataProtection>(mute));
    QCOMPARE(failure_of([] { save_password(rdp_profile(), "lost?"); }),
             QString("The credential could not be saved: The desktop keyring did not answer "
                     "within 2 seconds."));
    QCOMPARE(read_password(rdp_profile()), std::nullopt);
    QVERIFY(!delete_password(rdp_profile()));
    // Forget says that the keyring did not answer, never that nothing was saved.
    QCOMPARE(delete_password(rdp_profile()).failure,
             QString("The desktop keyring did not answer within 2 seconds."));
    QCOMPARE(file_content(constants().CREDENTIAL_VAULT), vault);

    answering = keyring_named(GNOME_KEYRING);
    platform::testing::use_credential_manager(std::make_shared<KeyringCredentialManager>(answering));
    platform::testing::use_data_protection(std::make_shared<KeyringDataProtection>(answering));
    QCOMPARE(read_password(rdp_profile()), std::optional<QString>("kept"));
}

void KeyringTest::unlock_prompt_does_not_count_against_the_time_out()
{
    StubSecretService stub;
    // The user takes twice the time-out to type the keyring's password.
    QVERIFY2(stub.start_prompting(bus_, PROMPTING, 2 * TEST_TIMEOUT_MS / 1000.0, true, stable_name(), "pw"),
             qPrintable(stub.error()));
    KeyringCredentialManager manager(keyring_named(PROMPTING));
    const auto read = manager.read(stable_name());
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QCOMPARE(read.value().blob, QByteArray("pw"));
    QCOMPARE(stub.prompts(), 1);
}

void KeyringTest::turned_down_unlock_is_not_asked_again_at_once()
{
    StubSecretService stub;
    QVERIFY2(stub.start_prompting(bus_, PROMPTING, 0.1, false, stable_name(), "pw"), qPrintable(stub.error()));
    KeyringCredentialManager manager(keyring_named(PROMPTING));
    QCOMPARE(manager.read(stable_name()).error(), QString("The desktop keyring is locked."));
    QCOMPARE(stub.prompts(), 1);
    // Every row of the server list reads its secret: one dialog turned down is enough.
    QCOMPARE(manager.read(stable_name()).error(), QString("The desktop keyring is locked."));
    QCOMPARE(stub.prompts(), 1);
}

void KeyringTest::unanswered_prompt_is_given_up()
{
    StubSecretService stub;
    QVERIFY2(stub.start_prompting(bus_, PROMPTING, 600, true, stable_name(), "pw"), qPrintable(stub.error()));
    use_service(PROMPTING);
    // Nobody at the desk: the dialog is given up after its limit rather than freezing the window.
    KeyringCredentialManager manager(std::make_shared<Keyring>(TEST_TIMEOUT_MS, 2 * TEST_TIMEOUT_MS));
    QCOMPARE(manager.read(stable_name()).error(),
             QString("Nobody answered the desktop keyring's dialog in time."));
    QCOMPARE(stub.prompts(), 1);
}

void KeyringTest::locked_keyring_that_cannot_ask_loses_nothing()
{
    KeyringCredentialManager manager(keyring_named(GNOME_KEYRING));
    QVERIFY(manager.write({stable_name(), "ann", utf16le_bytes("kept"), ""}).ok());
    // Locked, with no dialog to ask for its password: GNOME Keyring turns the unlock down.
    QVERIFY(daemon_.lock_login());
    KeyringCredentialManager locked(keyring_named(GNOME_KEYRING));
    QCOMPARE(locked.read(stable_name()).error(), QString("The desktop keyring is locked."));
    QCOMPARE(locked.write({stable_name(), "ann", utf16le_bytes("lost?"), ""}).error(),
             QString("The desktop keyring failed: Cannot create an item in a locked collection"));
    QVERIFY(!locked.remove(stable_name()).ok());

    // Unlocked again at the next login, the keyring holds what it held.
    daemon_.stop();
    QVERIFY2(daemon_.start(bus_), qPrintable(daemon_.error()));
    QCOMPARE(KeyringCredentialManager(keyring_named(GNOME_KEYRING)).read(stable_name()).value().blob,
             utf16le_bytes("kept"));
}

KESTRUNE_GUILESS_TEST_MAIN(KeyringTest)
#include "test_keyring.moc"
