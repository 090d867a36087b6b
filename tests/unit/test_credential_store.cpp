/*
 * Tests the credential store against in-memory doubles of Credential Manager and data protection,
 * made fresh for each test. A profile's secret is looked up under up to five target names, stable
 * form first and older forms after. Credential Manager is searched first, then a JSON vault file
 * sealed by data protection. Saving writes the stable name to both stores, deleting clears every
 * name in both, and relabeling rewrites Credential Manager labels after a profile edit. Outcomes
 * surface as Failure texts or SecretRemoval results, and find_unreadable_secrets flags vault and
 * PIN files sealed under another user's key.
 */
#include "common/constants.h"
#include "common/failure.h"
#include "platform/texts.h"
#include "secrets/credential_store.h"
#include "secrets/unreadable_secrets.h"
#include "support/failure_text.h"
#include "support/memory_secret_services.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A fixed id, so every target name is a known string.
const QString ID = "6f1c1a7e-3b2d-4c8e-9f10-2a3b4c5d6e7f";

Connection rdp_profile()
{
    Connection c("Web", "web.example.test");
    c.id = ID;
    c.port = 3389;
    c.username = "ann";
    return c;
}

// An SSH profile with a key path, so the key-passphrase kind applies and the host form carries
// port 22.
Connection key_profile()
{
    Connection c = rdp_profile();
    c.protocol = "SSH";
    c.port = 22;
    c.ssh_key_path = "/home/ann/.ssh/id_ed25519";
    return c;
}

// Password names in lookup order: the stable form without a space, the branded and the unbranded
// app names, the id alone, and last the host:port/user form. Only the first three forms exist for
// a passphrase.
const QStringList PASSWORD_NAMES{
    "TolvaneKestrune/" + ID + "/password", "Tolvane Kestrune/" + ID + "/password",
    "Kestrune/" + ID + "/password",        "Tolvane Kestrune/" + ID,
    "Kestrune/web.example.test:3389/ann",
};
const QStringList PASSPHRASE_NAMES{
    "TolvaneKestrune/" + ID + "/key-passphrase",
    "Tolvane Kestrune/" + ID + "/key-passphrase",
    "Kestrune/" + ID + "/key-passphrase",
};

// Matches the doubles' call log entries, which read like "read <name>".
QStringList prefixed(const QString& verb, const QStringList& names)
{
    QStringList out;
    for (const QString& name : names)
        out << verb + " " + name;
    return out;
}

}  // namespace

// Lets std::optional<QString> serve as a data column, where an empty optional means nothing found.
Q_DECLARE_METATYPE(std::optional<QString>)

class CredentialStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void target_names_data();
    void target_names();

    void lookup_order();
    void read_finds_first_name_data();
    void read_finds_first_name();
    void blob_decoding_data();
    void blob_decoding();
    void vault_after_credential_manager_data();
    void vault_after_credential_manager();

    void save_writes_both_stores();
    void save_keeps_other_vault_members();
    void save_outcomes_data();
    void save_outcomes();
    void long_secret_lives_in_vault_alone();
    void array_vault_is_replaced_on_save_and_kept_on_delete();

    void delete_with_kind();
    void delete_without_kind_covers_both_kinds();
    void delete_finds_nothing();
    void delete_last_member_leaves_empty_object();
    void delete_survives_failing_stores();
    void delete_reports_a_secret_the_vault_keeps_data();
    void delete_reports_a_secret_the_vault_keeps();
    void delete_tells_missing_from_unanswered_data();
    void delete_tells_missing_from_unanswered();

    void labels_follow_the_profile_data();
    void labels_follow_the_profile();
    void relabel_failure_is_reported();
    void unreadable_secrets_data();
    void unreadable_secrets();

    void secret_presence_data();
    void secret_presence();
    void private_key_use_data();
    void private_key_use();

private:
    // Replaced in init for every test, so call logs and refusal flags never carry over from one
    // test to the next.
    std::unique_ptr<SecretServiceDoubles> doubles_;
    MemoryCredentialManager& cm() { return *doubles_->credentials; }
    MemoryDataProtection& dp() { return *doubles_->protection; }
};

void CredentialStoreTest::init()
{
    // Removes the vault and other data files left by the previous test.
    test_environment().clear_data();
    doubles_ = std::make_unique<SecretServiceDoubles>();
}

void CredentialStoreTest::cleanup() { doubles_.reset(); }

void CredentialStoreTest::target_names_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("password") << "ann" << "password" << PASSWORD_NAMES;
    QTest::newRow("key-passphrase") << "ann" << "key-passphrase" << PASSPHRASE_NAMES;
    QStringList no_user = PASSWORD_NAMES;
    // An empty user name still yields the host form, ending in a bare slash.
    no_user.last() = "Kestrune/web.example.test:3389/";
    QTest::newRow("empty user name") << "" << "password" << no_user;
}

void CredentialStoreTest::target_names()
{
    QFETCH(QString, username);
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    // The names depend on the branded app name, so the test first checks that the constants are
    // branded.
    QCOMPARE(constants().APP_NAME, QString("Tolvane Kestrune"));
    Connection c = rdp_profile();
    c.username = username;
    QCOMPARE(cred_targets(c, kind), expected);
    // Without a kind, cred_targets gives the password names.
    if (kind == "password")
        QCOMPARE(cred_targets(c), expected);
}

void CredentialStoreTest::lookup_order()
{
    // With nothing stored, every name is read once, in order, and the result is nullopt.
    QCOMPARE(read_password(rdp_profile()), std::nullopt);
    QCOMPARE(cm().calls, prefixed("read", PASSWORD_NAMES));
    cm().calls.clear();
    QCOMPARE(read_password(key_profile(), "key-passphrase"), std::nullopt);
    QCOMPARE(cm().calls, prefixed("read", PASSPHRASE_NAMES));
}

void CredentialStoreTest::read_finds_first_name_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<std::optional<QString>>("expected");
    const QString id = ID;
    // Each row stores values under names pairwise, in any order. The expected value is that of the
    // earliest name in lookup order, not the first one stored.
    QTest::newRow("stable before legacy")
        << "password" << QStringList{"Kestrune/" + id + "/password", "TolvaneKestrune/" + id + "/password"}
        << QStringList{"legacy", "stable"} << std::optional<QString>("stable");
    QTest::newRow("branded name before unbranded")
        << "password" << QStringList{"Kestrune/" + id + "/password", "Tolvane Kestrune/" + id + "/password"}
        << QStringList{"unbranded", "branded"} << std::optional<QString>("branded");
    QTest::newRow("host form for a password")
        << "password" << QStringList{"Kestrune/web.example.test:3389/ann"} << QStringList{"old"}
        << std::optional<QString>("old");
    // The host form and the id alone are tried only for passwords.
    QTest::newRow("host form never for a passphrase")
        << "key-passphrase" << QStringList{"Kestrune/web.example.test:3389/ann"}
        << QStringList{"old"} << std::optional<QString>();
    QTest::newRow("id alone for a password")
        << "password" << QStringList{"Tolvane Kestrune/" + id} << QStringList{"older"}
        << std::optional<QString>("older");
    QTest::newRow("id alone never for a passphrase")
        << "key-passphrase" << QStringList{"Tolvane Kestrune/" + id} << QStringList{"older"}
        << std::optional<QString>();
    QTest::newRow("other kind is not found")
        << "key-passphrase" << QStringList{"TolvaneKestrune/" + id + "/password"}
        << QStringList{"pw"} << std::optional<QString>();
    // The host form is built from the profile's current host, so after a host edit the old entry
    // is out of reach.
    QTest::newRow("edited host loses the host form")
        << "password" << QStringList{"Kestrune/old.example.test:3389/ann"} << QStringList{"old"}
        << std::optional<QString>();
    // Names compare case-sensitively.
    QTest::newRow("names match exactly")
        << "password" << QStringList{"tolvanekestrune/" + id + "/password"} << QStringList{"x"}
        << std::optional<QString>();
    // An empty string is a found secret and stops the search.
    QTest::newRow("empty secret ends the search")
        << "password" << QStringList{"TolvaneKestrune/" + id + "/password", "Kestrune/" + id + "/password"}
        << QStringList{"", "legacy"} << std::optional<QString>("");
}

void CredentialStoreTest::read_finds_first_name()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    QFETCH(std::optional<QString>, expected);
    // Credential Manager holds secrets as UTF-16LE blobs.
    for (int i = 0; i < names.size(); ++i)
        cm().put(names[i], utf16le_bytes(values[i]));
    QCOMPARE(read_password(rdp_profile(), kind), expected);

    // The vault is searched in the same order when Credential Manager has nothing.
    QByteArray json = "{";
    for (int i = 0; i < names.size(); ++i)
        json += (i ? ", \"" : "\"") + names[i].toUtf8() + "\": \"" + values[i].toUtf8() + "\"";
    put_memory_vault(json + "}");
    // Emptying Credential Manager leaves the vault written by put_memory_vault as the only source.
    cm().credentials.clear();
    QCOMPARE(read_password(rdp_profile(), kind), expected);
}

void CredentialStoreTest::blob_decoding_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("expected");
    // A blob that is not valid UTF-16LE is skipped, and lookup moves on to the second name, which
    // holds "fallback". That covers an odd byte count, unpaired or misordered surrogates, and a
    // high surrogate before a letter, while a proper pair decodes to one character.
    QTest::newRow("odd length") << QByteArray("a\0b", 3) << "fallback";
    QTest::newRow("lone high surrogate") << QByteArray("\x3d\xd8", 2) << "fallback";
    QTest::newRow("lone low surrogate") << QByteArray("a\0\x11\xdd", 4) << "fallback";
    QTest::newRow("high before a letter") << QByteArray("\x3d\xd8" "a\0", 4) << "fallback";
    QTest::newRow("pair reversed") << QByteArray("\x11\xdd\x3d\xd8", 4) << "fallback";
    QTest::newRow("pair") << QByteArray("\x3d\xd8\x11\xdd", 4) << QString::fromUtf8("\xf0\x9f\x94\x91");
    QTest::newRow("accents") << utf16le_bytes(QString::fromUtf8("p\xc3\xa4ss")) << QString::fromUtf8("p\xc3\xa4ss");
    // An empty blob is valid empty text and ends the search, so no fallback is used.
    QTest::newRow("empty") << QByteArray() << "";
}

void CredentialStoreTest::blob_decoding()
{
    QFETCH(QByteArray, blob);
    QFETCH(QString, expected);
    cm().put(PASSWORD_NAMES[0], blob);
    cm().put(PASSWORD_NAMES[1], utf16le_bytes("fallback"));
    QCOMPARE(read_password(rdp_profile()), std::optional<QString>(expected));
}

void CredentialStoreTest::vault_after_credential_manager_data()
{
    QTest::addColumn<bool>("unavailable");
    QTest::addColumn<QByteArray>("bad_blob");
    QTest::newRow("nothing in Credential Manager") << false << QByteArray();
    QTest::newRow("Credential Manager unavailable") << true << QByteArray();
    // "odd" has three bytes, an odd length, so no name yields text and the vault is searched.
    QTest::newRow("only blobs that are not text") << false << QByteArray("odd");
}

void CredentialStoreTest::vault_after_credential_manager()
{
    QFETCH(bool, unavailable);
    QFETCH(QByteArray, bad_blob);
    cm().unavailable = unavailable;
    if (!bad_blob.isEmpty()) {
        for (const QString& name : PASSWORD_NAMES)
            cm().put(name, bad_blob);
    }
    // The vault member under the unbranded name is found, and another profile's member is ignored.
    put_memory_vault("{\"Kestrune/" + ID.toUtf8() + "/password\": \"from vault\", "
                     "\"TolvaneKestrune/other/password\": \"not this\"}");
    QCOMPARE(read_password(rdp_profile()), std::optional<QString>("from vault"));
}

void CredentialStoreTest::save_writes_both_stores()
{
    // The é and the quotes test how the vault's JSON escapes text.
    const QString secret = QString::fromUtf8("s\xc3\xa9" "cret \"q\"");
    save_password(rdp_profile(), secret);
    // Only one Credential Manager write, under the stable name.
    QCOMPARE(cm().calls, QStringList{"write " + PASSWORD_NAMES[0]});
    const platform::GenericCredential& record = cm().credentials.at(PASSWORD_NAMES[0]);
    QCOMPARE(record.target_name, PASSWORD_NAMES[0]);
    QCOMPARE(record.user_name, QString("ann"));
    QCOMPARE(record.blob, utf16le_bytes(secret));
    QCOMPARE(record.comment, QString("Tolvane Kestrune credential"));
    QCOMPARE(record.label, QString("Tolvane Kestrune: Web (web.example.test) password"));
    QCOMPARE(cm().credentials.size(), std::size_t(1));
    QCOMPARE(memory_vault_text(),
             "{\"TolvaneKestrune/" + ID.toUtf8() + "/password\": \"s\\u00e9cret \\\"q\\\"\"}");
    // Exactly one call to protect the vault, with this description.
    QCOMPARE(dp().descriptions, QStringList{"Tolvane Kestrune encrypted credentials"});
    // Only the vault file is left in the data folder, with no lock or temporary file, hidden ones
    // included.
    QCOMPARE(QDir(constants().DATA_DIR).entryList(QDir::Files | QDir::Hidden), QStringList{"credentials.dat"});
    QCOMPARE(read_password(rdp_profile()), std::optional<QString>(secret));

    // An empty passphrase is still stored and counts as a secret.
    save_password(key_profile(), "", "key-passphrase");
    QCOMPARE(cm().credentials.at(PASSPHRASE_NAMES[0]).blob, QByteArray());
    QVERIFY(::has_secret(key_profile()));
}

void CredentialStoreTest::save_keeps_other_vault_members()
{
    // Saving replaces only the profile's stable member and keeps the others in their order.
    put_memory_vault("{\"Kestrune/" + ID.toUtf8() + "/password\": \"legacy\", "
                     "\"TolvaneKestrune/" + ID.toUtf8() + "/password\": \"old\"}");
    save_password(rdp_profile(), "new");
    QCOMPARE(memory_vault_text(), "{\"Kestrune/" + ID.toUtf8() + "/password\": \"legacy\", "
                                  "\"TolvaneKestrune/" + ID.toUtf8() + "/password\": \"new\"}");
}

void CredentialStoreTest::save_outcomes_data()
{
    QTest::addColumn<bool>("refuse_credential");
    QTest::addColumn<QString>("vault");
    QTest::addColumn<QString>("error");
    // An error is expected only when neither store takes the secret.
    QTest::newRow("both written") << false << "readable" << "";
    QTest::newRow("vault alone") << true << "readable" << "";
    QTest::newRow("Credential Manager alone, vault of another user")
        << false << "another user" << "";
    QTest::newRow("Credential Manager alone, vault cannot be encrypted")
        << false << "refuses protect" << "";
    // When both stores fail, the text is credential_not_saved followed by the vault's own reason.
    QTest::newRow("neither, vault of another user")
        << true << "another user"
        << platform::texts().credential_not_saved + "Key not valid for use in specified state.";
    QTest::newRow("neither, vault not JSON")
        << true << "not JSON"
        << platform::texts().credential_not_saved + "The credential vault is not valid JSON: "
           "unterminated string";
    QTest::newRow("neither, vault not UTF-8")
        << true << "not UTF-8"
        << platform::texts().credential_not_saved + "The credential vault is not valid UTF-8 text.";
    QTest::newRow("neither, vault cannot be encrypted")
        << true << "refuses protect"
        << platform::texts().credential_not_saved + "Data protection refused to encrypt.";
}

void CredentialStoreTest::save_outcomes()
{
    QFETCH(bool, refuse_credential);
    QFETCH(QString, vault);
    QFETCH(QString, error);
    cm().refuse_writes = refuse_credential;
    const QByteArray existing = "{\"Kestrune/x/password\": \"kept\"}";
    // A vault sealed for "bob" cannot be unsealed here, so it cannot be read.
    if (vault == "another user")
        put_memory_vault(existing, "bob");
    else if (vault == "not JSON")
        put_memory_vault("{\"Kestrune/x/password\": \"kept\"");
    else if (vault == "not UTF-8")
        put_memory_vault("{\"Kestrune/x/password\": \"k\xff\"}");
    else
        put_memory_vault(existing);
    // With protect refused, the vault can be read but not written back.
    dp().refuse_protect = vault == "refuses protect";
    const QByteArray before = file_content(constants().CREDENTIAL_VAULT);

    QString thrown;
    try {
        save_password(rdp_profile(), "s3cret");
    } catch (const Failure& failure) {
        thrown = failure.text();
    }
    QCOMPARE(thrown, error);
    // The Credential Manager write is attempted first in every row, even one where it is refused.
    QCOMPARE(cm().calls.first(), "write " + PASSWORD_NAMES[0]);
    QCOMPARE(cm().credentials.count(PASSWORD_NAMES[0]), std::size_t(refuse_credential ? 0 : 1));
    if (vault == "readable") {
        QCOMPARE(memory_vault_text(), "{\"Kestrune/x/password\": \"kept\", \"TolvaneKestrune/"
                                          + ID.toUtf8() + "/password\": \"s3cret\"}");
    } else {
        // A vault that could not be read, or not be written, is exactly as it was.
        QCOMPARE(file_content(constants().CREDENTIAL_VAULT), before);
    }
}

void CredentialStoreTest::long_secret_lives_in_vault_alone()
{
    // 1280 characters are 2560 UTF-16 bytes, the longest blob these tests see stored in Credential
    // Manager.
    const QString longest = QString(1280, 'x');
    save_password(rdp_profile(), longest);
    QCOMPARE(cm().credentials.at(PASSWORD_NAMES[0]).blob.size(), 2560);

    const QString too_long = QString(1281, 'y');
    // 1281 characters, or 2562 bytes, are not written there, so the earlier record stays. The save
    // still succeeds because the vault takes it, and reading without Credential Manager gets the
    // long value.
    save_password(rdp_profile(), too_long);
    QCOMPARE(cm().credentials.at(PASSWORD_NAMES[0]).blob, utf16le_bytes(longest));
    cm().credentials.clear();
    QCOMPARE(read_password(rdp_profile()), std::optional<QString>(too_long));
}

void CredentialStoreTest::array_vault_is_replaced_on_save_and_kept_on_delete()
{
    // A vault holding a JSON array yields no members. Deleting finds nothing and leaves the file
    // untouched, while saving replaces it with an object.
    put_memory_vault("[\"TolvaneKestrune/" + ID.toUtf8() + "/password\"]");
    const QByteArray array_vault = file_content(constants().CREDENTIAL_VAULT);
    QVERIFY(!delete_password(rdp_profile()));
    QCOMPARE(file_content(constants().CREDENTIAL_VAULT), array_vault);
    QCOMPARE(read_password(rdp_profile()), std::nullopt);

    cm().refuse_writes = true;
    save_password(rdp_profile(), "pw");
    QCOMPARE(memory_vault_text(), "{\"TolvaneKestrune/" + ID.toUtf8() + "/password\": \"pw\"}");
}

void CredentialStoreTest::delete_with_kind()
{
    // All eight names of both kinds get a secret.
    for (const QString& name : PASSWORD_NAMES + PASSPHRASE_NAMES)
        cm().put_text(name, "x");
    put_memory_vault("{\"Tolvane Kestrune/" + ID.toUtf8() + "\": \"a\", \"TolvaneKestrune/"
                     + ID.toUtf8() + "/key-passphrase\": \"b\"}");
    QVERIFY(delete_password(rdp_profile(), QString("password")));
    // Deleting the password kind tries all five password names, in order, and no passphrase name.
    QCOMPARE(cm().calls, prefixed("delete", PASSWORD_NAMES));
    // The three passphrase entries remain (8 − 5).
    QCOMPARE(cm().credentials.size(), std::size_t(3));
    QCOMPARE(memory_vault_text(),
             "{\"TolvaneKestrune/" + ID.toUtf8() + "/key-passphrase\": \"b\"}");
}

void CredentialStoreTest::delete_without_kind_covers_both_kinds()
{
    cm().put_text(PASSPHRASE_NAMES[2], "x");
    put_memory_vault("{\"Kestrune/web.example.test:22/ann\": \"a\", \"other\": \"c\"}");
    // Without a kind, password names are deleted first, then passphrase names. The host form
    // carries the key profile's port 22.
    QVERIFY(delete_password(key_profile()));
    QStringList names = PASSWORD_NAMES;
    names.last() = "Kestrune/web.example.test:22/ann";
    QCOMPARE(cm().calls, prefixed("delete", names + PASSPHRASE_NAMES));
    QVERIFY(cm().credentials.empty());
    // Only the profile's members leave the vault.
    QCOMPARE(memory_vault_text(), QByteArray("{\"other\": \"c\"}"));
}

void CredentialStoreTest::delete_finds_nothing()
{
    put_memory_vault("{\"other\": \"c\"}");
    const QByteArray before = file_content(constants().CREDENTIAL_VAULT);
    QVERIFY(!delete_password(key_profile()));
    QVERIFY(!delete_password(rdp_profile(), QString("key-passphrase")));
    QCOMPARE(file_content(constants().CREDENTIAL_VAULT), before);
    // No protect call: the vault is not rewritten when nothing is removed from it.
    QVERIFY(dp().descriptions.isEmpty());
}

void CredentialStoreTest::delete_last_member_leaves_empty_object()
{
    cm().refuse_writes = true;
    save_password(rdp_profile(), "only");
    QVERIFY(delete_password(rdp_profile()));
    QCOMPARE(memory_vault_text(), QByteArray("{}"));
    QVERIFY(!::has_secret(rdp_profile()));
}

void CredentialStoreTest::delete_survives_failing_stores()
{
    cm().put_text(PASSWORD_NAMES[0], "x");
    // The vault is sealed for "bob" and cannot be read. The Credential Manager delete alone still
    // makes the result true, and the foreign file stays as it was.
    put_memory_vault("{\"TolvaneKestrune/" + ID.toUtf8() + "/password\": \"x\"}", "bob");
    const QByteArray foreign = file_content(constants().CREDENTIAL_VAULT);
    QVERIFY(delete_password(rdp_profile()));
    QCOMPARE(file_content(constants().CREDENTIAL_VAULT), foreign);

    // Credential Manager is unavailable, and the vault can be read but not re-encrypted. Nothing
    // is removed, so the result is false and the file is unchanged.
    cm().unavailable = true;
    put_memory_vault("{\"TolvaneKestrune/" + ID.toUtf8() + "/password\": \"x\"}");
    dp().refuse_protect = true;
    const QByteArray unwritable = file_content(constants().CREDENTIAL_VAULT);
    QVERIFY(!delete_password(rdp_profile()));
    QCOMPARE(file_content(constants().CREDENTIAL_VAULT), unwritable);
}

void CredentialStoreTest::delete_reports_a_secret_the_vault_keeps_data()
{
    QTest::addColumn<bool>("refuse_protect");
    QTest::addColumn<QString>("failure");
    QTest::newRow("encryption refused") << true << "Data protection refused to encrypt.";
    // A folder created at credentials.lock stops the vault from being locked.
    QTest::newRow("vault cannot be locked")
        << false
        << "Cannot lock " + QDir::toNativeSeparators(constants().DATA_DIR + "/credentials.lock") + ": "
               + folder_in_the_way_text();
}

void CredentialStoreTest::delete_reports_a_secret_the_vault_keeps()
{
    QFETCH(bool, refuse_protect);
    QFETCH(QString, failure);
    save_password(rdp_profile(), "pw");
    // Only the lock row puts the folder in place; the other row leaves the lock free and refuses
    // encryption instead.
    if (!refuse_protect)
        QDir(constants().DATA_DIR).mkpath("credentials.lock/held");
    dp().refuse_protect = refuse_protect;
    const QByteArray before = file_content(constants().CREDENTIAL_VAULT);

    // The Credential Manager copy is gone, yet removed is false and failure carries the vault's
    // reason.
    const SecretRemoval removal = delete_password(rdp_profile());
    QVERIFY(!removal.removed);
    QCOMPARE(removal.failure, failure);
    // Credential Manager's copy is gone, but the vault's still answers.
    QCOMPARE(cm().credentials.count(PASSWORD_NAMES[0]), std::size_t(0));
    QCOMPARE(file_content(constants().CREDENTIAL_VAULT), before);
    QCOMPARE(read_password(rdp_profile()), std::optional<QString>("pw"));
}

void CredentialStoreTest::delete_tells_missing_from_unanswered_data()
{
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("refuse_deletes");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("failure");
    // Four of the five names hold nothing: that is no failure.
    QTest::newRow("saved under the stable name") << true << false << true << QString();
    QTest::newRow("nothing saved") << false << false << false << QString();
    // A refused delete is the one case that yields a failure text.
    QTest::newRow("Credential Manager does not delete")
        << true << true << false << "Credential Manager refused to delete.";
}

void CredentialStoreTest::delete_tells_missing_from_unanswered()
{
    QFETCH(bool, saved);
    QFETCH(bool, refuse_deletes);
    QFETCH(bool, removed);
    QFETCH(QString, failure);
    if (saved)
        cm().put_text(PASSWORD_NAMES[0], "pw");
    cm().refuse_deletes = refuse_deletes;
    const SecretRemoval removal = delete_password(rdp_profile());
    QCOMPARE(removal.removed, removed);
    QCOMPARE(removal.failure, failure);
    // has_secret is true only when a secret was saved and not removed.
    QCOMPARE(::has_secret(rdp_profile()), saved && !removed);
}

void CredentialStoreTest::labels_follow_the_profile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("renamed");
    QTest::newRow("password") << "password" << "Tolvane Kestrune: Web (web.example.test) password"
                              << "Tolvane Kestrune: Shop (shop.example.test) password";
    QTest::newRow("key passphrase") << "key-passphrase"
                                    << "Tolvane Kestrune: Web (web.example.test) key passphrase"
                                    << "Tolvane Kestrune: Shop (shop.example.test) key passphrase";
}

void CredentialStoreTest::labels_follow_the_profile()
{
    QFETCH(QString, kind);
    QFETCH(QString, first);
    QFETCH(QString, renamed);
    // The passphrase row uses the key profile, for which that kind applies.
    Connection c = kind == KIND_PASSWORD ? rdp_profile() : key_profile();
    save_password(c, "pw", kind);
    // The first target name is the stable one, where save_password writes.
    const QString stable = cred_targets(c, kind).first();
    QCOMPARE(cm().credentials.at(stable).label, first);
    // Nothing to change: nothing is written.
    cm().calls.clear();
    QVERIFY(relabel_saved_secrets(c));
    // When the label already fits, no write happens.
    QCOMPARE(cm().calls.filter("write"), QStringList());

    c.name = "Shop";
    c.host = "shop.example.test";
    QVERIFY(relabel_saved_secrets(c));
    const platform::GenericCredential& record = cm().credentials.at(stable);
    QCOMPARE(record.label, renamed);
    // Relabeling rewrites the same record, keeping blob, user name and comment, and adds no new
    // one.
    QCOMPARE(record.blob, utf16le_bytes("pw"));
    QCOMPARE(record.user_name, QString("ann"));
    QCOMPARE(record.comment, QString("Tolvane Kestrune credential"));
    QCOMPARE(cm().credentials.size(), std::size_t(1));
}

void CredentialStoreTest::relabel_failure_is_reported()
{
    // A profile without saved secrets has nothing to relabel.
    QVERIFY(relabel_saved_secrets(rdp_profile()));
    save_password(rdp_profile(), "pw");
    Connection renamed = rdp_profile();
    renamed.name = "Shop";
    cm().refuse_writes = true;
    // A refused write makes relabel_saved_secrets return false.
    QVERIFY(!relabel_saved_secrets(renamed));
    cm().refuse_writes = false;
    // A refused read is a failure too, not taken as nothing saved.
    cm().refuse_reads = true;
    QVERIFY(!relabel_saved_secrets(renamed));
}

void CredentialStoreTest::unreadable_secrets_data()
{
    QTest::addColumn<QByteArray>("vault");
    QTest::addColumn<QByteArray>("pin_file");
    QTest::addColumn<bool>("passwords");
    QTest::addColumn<bool>("pin");
    QTest::addColumn<QString>("reason");
    // The same empty vault, once sealed under the own key and once under bob's.
    const QByteArray mine = memory_protected_blob("{}");
    const QByteArray theirs = memory_protected_blob("{}", "bob");
    const QString not_mine = "Key not valid for use in specified state.";
    // Missing files count as nothing unreadable.
    QTest::newRow("nothing saved") << QByteArray() << QByteArray() << false << false << QString();
    // A PIN file sealed under the own key counts as readable, whatever its content.
    QTest::newRow("both open") << mine << memory_protected_blob("abc") << false << false << QString();
    QTest::newRow("vault sealed by another key") << theirs << QByteArray() << true << false << not_mine;
    QTest::newRow("PIN file sealed by another key")
        << QByteArray() << memory_protected_blob("abc", "bob") << false << true << not_mine;
    QTest::newRow("both sealed by another key")
        << theirs << memory_protected_blob("abc", "bob") << true << true << not_mine;
}

void CredentialStoreTest::unreadable_secrets()
{
    QFETCH(QByteArray, vault);
    QFETCH(QByteArray, pin_file);
    QFETCH(bool, passwords);
    QFETCH(bool, pin);
    QFETCH(QString, reason);
    if (!vault.isEmpty())
        put_file_content(constants().CREDENTIAL_VAULT, vault);
    if (!pin_file.isEmpty())
        put_file_content(constants().PIN_FILE, pin_file);
    const UnreadableSecrets found = find_unreadable_secrets();
    QCOMPARE(found.passwords, passwords);
    QCOMPARE(found.pin, pin);
    QCOMPARE(found.any(), passwords || pin);
    // reason is the data protection error text, the same whichever file failed.
    QCOMPARE(found.reason, reason);
    // unreachable_store stays empty when nothing is unreadable.
    if (!found.any())
        QCOMPARE(found.unreachable_store, QString());
}

void CredentialStoreTest::secret_presence_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("key_path");
    QTest::addColumn<QString>("saved_kind");
    QTest::addColumn<bool>("expected");
    QTest::newRow("RDP password") << "RDP" << "" << "password" << true;
    QTest::newRow("RDP without secret") << "RDP" << "" << "" << false;
    QTest::newRow("SSH key with passphrase") << "SSH" << "/k" << "key-passphrase" << true;
    // For a profile that uses a key, only a saved passphrase counts.
    QTest::newRow("SSH key with only a password") << "SSH" << "/k" << "password" << false;
    QTest::newRow("SSH password") << "SSH" << "" << "password" << true;
    // A key path of blanks means no key, so the password counts.
    QTest::newRow("SSH blank key path") << "SSH" << "  " << "password" << true;
}

void CredentialStoreTest::secret_presence()
{
    QFETCH(QString, protocol);
    QFETCH(QString, key_path);
    QFETCH(QString, saved_kind);
    QFETCH(bool, expected);
    Connection c = rdp_profile();
    c.protocol = protocol;
    c.ssh_key_path = key_path;
    // An empty secret of the given kind is enough to make it present.
    if (!saved_kind.isEmpty())
        save_password(c, "", saved_kind);
    QCOMPARE(::has_secret(c), expected);
}

void CredentialStoreTest::private_key_use_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("key_path");
    QTest::addColumn<QString>("ssh_auth");
    QTest::addColumn<bool>("expected");
    // uses_private_key needs the protocol exactly "SSH" and a key path that is not empty once
    // whitespace is trimmed. ssh_auth is never consulted.
    QTest::newRow("SSH with key") << "SSH" << "/k" << "Key file" << true;
    QTest::newRow("key path with blanks") << "SSH" << " \t/k\n" << "Key file" << true;
    QTest::newRow("auth not consulted") << "SSH" << "/k" << "Password" << true;
    QTest::newRow("blank key path") << "SSH" << " \t" << "Key file" << false;
    QTest::newRow("empty key path") << "SSH" << "" << "Key file" << false;
    QTest::newRow("RDP with key path") << "RDP" << "/k" << "Key file" << false;
    // The protocol compares case-sensitively.
    QTest::newRow("protocol exact") << "ssh" << "/k" << "Key file" << false;
}

void CredentialStoreTest::private_key_use()
{
    QFETCH(QString, protocol);
    QFETCH(QString, key_path);
    QFETCH(QString, ssh_auth);
    QFETCH(bool, expected);
    Connection c = rdp_profile();
    c.protocol = protocol;
    c.ssh_key_path = key_path;
    c.ssh_auth = ssh_auth;
    QCOMPARE(::uses_private_key(c), expected);
}

KESTRUNE_GUILESS_TEST_MAIN(CredentialStoreTest)
#include "test_credential_store.moc"
