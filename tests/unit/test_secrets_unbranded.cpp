/*
 * Sets the unbranded form and checks, against in-memory doubles, the order of target names tried
 * for passwords, key passphrases and the PIN. Records saved under the branded prefix are still
 * found. Text shown to the user, such as credential comments and data-protection descriptions,
 * follows the unbranded form, while target names keep the branded prefix. main sets
 * KESTRUNE_UNBRANDED before anything reads the constants, and each test gets fresh doubles.
 */
#include "common/constants.h"
#include "secrets/credential_store.h"
#include "secrets/pin_store.h"
#include "support/memory_secret_services.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"

// The secret stores in the unbranded form, "Kestrune": which names they look up, and that what
// the branded form saved is found.

namespace {

// A fixed id, so the expected target names can be written out in full.
const QString ID = "6f1c1a7e-3b2d-4c8e-9f10-2a3b4c5d6e7f";

Connection rdp_profile()
{
    // The host-and-port target expected for passwords relies on the port this constructor sets.
    Connection c("Web", "web.example.test");
    c.id = ID;
    c.username = "ann";
    return c;
}

}  // namespace

class SecretsUnbrandedTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void target_names_data();
    void target_names();
    void pin_target_names();
    void finds_what_the_branded_form_saved();
    void names_follow_the_form_where_they_show_it();

private:
    // Created in init and released in cleanup, so each test sees empty doubles and an empty call
    // log.
    std::unique_ptr<SecretServiceDoubles> doubles_;
};

void SecretsUnbrandedTest::init()
{
    test_environment().clear_data();
    doubles_ = std::make_unique<SecretServiceDoubles>();
    // Confirms the variable set in main took effect before any secret call runs.
    QCOMPARE(constants().APP_NAME, QString("Kestrune"));
}

void SecretsUnbrandedTest::cleanup() { doubles_.reset(); }

// Passwords try five targets: the three id-and-kind names, then the id alone under the spaced
// prefix, then host:port/user. Key passphrases try only the first three.
void SecretsUnbrandedTest::target_names_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("password") << "password"
                              << QStringList{"TolvaneKestrune/" + ID + "/password",
                                             "Kestrune/" + ID + "/password",
                                             "Tolvane Kestrune/" + ID + "/password",
                                             "Tolvane Kestrune/" + ID,
                                             "Kestrune/web.example.test:3389/ann"};
    QTest::newRow("key-passphrase") << "key-passphrase"
                                    << QStringList{"TolvaneKestrune/" + ID + "/key-passphrase",
                                                   "Kestrune/" + ID + "/key-passphrase",
                                                   "Tolvane Kestrune/" + ID + "/key-passphrase"};
}

void SecretsUnbrandedTest::target_names()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    QCOMPARE(cred_targets(rdp_profile(), kind), expected);
}

void SecretsUnbrandedTest::pin_target_names()
{
    // The list holds "Kestrune/app-lock/password" twice.
    QCOMPARE(pin_credential_targets(),
             QStringList({"TolvaneKestrune/app-lock/pin", "Kestrune/app-lock/password",
                          "Tolvane Kestrune/app-lock/password", "Kestrune/app-lock/password",
                          "Tolvane Kestrune/app-lock", "Kestrune/app-lock"}));
    QCOMPARE(read_pin_hash(), std::nullopt);
    // With nothing stored, every target is tried in order, but the repeated name is read only
    // once, giving five reads for six entries.
    QCOMPARE(doubles_->credentials->calls,
             QStringList({"read TolvaneKestrune/app-lock/pin", "read Kestrune/app-lock/password",
                          "read Tolvane Kestrune/app-lock/password",
                          "read Tolvane Kestrune/app-lock", "read Kestrune/app-lock"}));
}

void SecretsUnbrandedTest::finds_what_the_branded_form_saved()
{
    // The records the branded form writes: only their comments name the form.
    doubles_->credentials->credentials["TolvaneKestrune/" + ID + "/password"] = {
        "TolvaneKestrune/" + ID + "/password", "ann", utf16le_bytes("branded secret"),
        "Tolvane Kestrune credential"};
    // The comments carry the branded wording, and the reads must still find both records.
    doubles_->credentials->credentials["TolvaneKestrune/app-lock/pin"] = {
        "TolvaneKestrune/app-lock/pin", "app-lock", utf16le_bytes("abc123"),
        "Tolvane Kestrune app lock PIN"};
    QCOMPARE(read_password(rdp_profile()), std::optional<QString>("branded secret"));
    QCOMPARE(read_pin_hash(), std::optional<QString>("abc123"));
}

void SecretsUnbrandedTest::names_follow_the_form_where_they_show_it()
{
    save_password(rdp_profile(), "pw");
    save_pin_hash("abc123");
    const auto& saved = doubles_->credentials->credentials;
    // Saving keeps the branded prefix in the target name but writes an unbranded comment.
    QCOMPARE(saved.at("TolvaneKestrune/" + ID + "/password").comment, QString("Kestrune credential"));
    QCOMPARE(saved.at("TolvaneKestrune/app-lock/pin").comment, QString("Kestrune app lock PIN"));
    QCOMPARE(doubles_->protection->descriptions,
             QStringList({"Kestrune encrypted credentials", "Kestrune app lock"}));
    QVERIFY(constants().CREDENTIAL_VAULT.endsWith("/Kestrune/credentials.dat"));
    // The vault text is JSON keyed by the same target name that Credential Manager would use.
    QCOMPARE(memory_vault_text(), "{\"TolvaneKestrune/" + ID.toUtf8() + "/password\": \"pw\"}");
}

// A hand-written main, so the form can be set before the constants are first read.
int main(int argc, char** argv)
{
    // The test environment is set up before the variable is set and before the application object
    // exists.
    test_environment();
    // The form is read from the environment once, when the constants are first used.
    qputenv("KESTRUNE_UNBRANDED", "1");
    QCoreApplication app(argc, argv);
    SecretsUnbrandedTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_secrets_unbranded.moc"
