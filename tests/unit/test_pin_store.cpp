/*
 * Tests the PIN store. read_pin_hash tries Credential Manager targets in a fixed order and falls
 * back to the protected PIN file. save_pin_hash writes the stable target, then the protected PIN
 * file, and then removes the lock-disabled marker; when any step fails, the Credential Manager
 * records and the PIN file are left as they were. delete_pin_hash removes every target and the
 * file without throwing. init clears the data and builds fresh in-memory doubles before each test,
 * and cm() and dp() reach those doubles, so both are valid only between init and cleanup.
 */
#include "common/constants.h"
#include "common/failure.h"
#include "secrets/pin_store.h"
#include "support/file_system_limits.h"
#include "support/memory_secret_services.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <optional>

// Lets std::optional<QString> be a QTest data column, as the credential-manager-failure rows need,
// and be fetched with QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Stored PIN hash used across the tests. The tests treat it only as opaque text, stored as
// UTF-16LE in records and as Latin-1 bytes in the PIN file.
const QString HASH = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The first target read, and the only one save_pin_hash writes.
const QString STABLE = "TolvaneKestrune/app-lock/pin";
// pin_credential_targets with its duplicate entry dropped. Reads and deletes visit exactly these
// five names, each once and in this order, as read_order and delete_leaves_the_marker check.
const QStringList DISTINCT_NAMES{
    STABLE,
    "Tolvane Kestrune/app-lock/password",
    "Kestrune/app-lock/password",
    "Tolvane Kestrune/app-lock",
    "Kestrune/app-lock",
};

// Returns the text of a thrown Failure, or an empty string when the action returns normally. Other
// exception types pass through. Callers take an empty result to mean success, so a Failure with
// empty text would look like success.
QString failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure.text();
    }
    return {};
}

}  // namespace

class PinStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void target_names();
    void read_order();
    void read_takes_first_non_empty_data();
    void read_takes_first_non_empty();
    void pin_file_alone_gives_hash_data();
    void pin_file_alone_gives_hash();
    void pin_file_that_gives_nothing_data();
    void pin_file_that_gives_nothing();
    void credential_manager_failure_leaves_the_pin_unreadable_data();
    void credential_manager_failure_leaves_the_pin_unreadable();

    void save_writes_credential_file_and_clears_marker();
    void save_stops_at_credential_manager_failure();
    void save_passes_on_file_failure();
    void failed_save_leaves_the_old_pin_in_force_data();
    void failed_save_leaves_the_old_pin_in_force();
    void legacy_value_stays_until_delete();
    void delete_leaves_the_marker();
    void delete_never_fails();

    void marker();

private:
    // Rebuilt in init and dropped in cleanup, so no record, refusal flag or call log carries over
    // from one test to the next.
    std::unique_ptr<SecretServiceDoubles> doubles_;
    MemoryCredentialManager& cm() { return *doubles_->credentials; }
    MemoryDataProtection& dp() { return *doubles_->protection; }
    QString pin_file() const { return constants().PIN_FILE; }
    QString marker_file() const { return constants().LOCK_DISABLED_FILE; }
};

void PinStoreTest::init()
{
    // The data directory is cleared before the doubles exist, so no PIN file or marker from an
    // earlier test is seen.
    test_environment().clear_data();
    doubles_ = std::make_unique<SecretServiceDoubles>();
}

void PinStoreTest::cleanup() { doubles_.reset(); }

void PinStoreTest::target_names()
{
    // The password target appears twice in this list. read_order shows that a repeated name is
    // still read only once.
    QCOMPARE(pin_credential_targets(),
             QStringList({STABLE, "Tolvane Kestrune/app-lock/password",
                          "Tolvane Kestrune/app-lock/password", "Kestrune/app-lock/password",
                          "Tolvane Kestrune/app-lock", "Kestrune/app-lock"}));
}

void PinStoreTest::read_order()
{
    // With nothing stored and no PIN file, every distinct target is read once in list order and
    // the result is nullopt.
    QCOMPARE(read_pin_hash(), std::nullopt);
    QStringList reads;
    for (const QString& name : DISTINCT_NAMES)
        reads << "read " + name;
    // The double logs each call as "<verb> <target>" in call order.
    QCOMPARE(cm().calls, reads);
}

void PinStoreTest::read_takes_first_non_empty_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("blobs");
    QTest::addColumn<QString>("expected");
    // Each row stores its blobs under the named targets. The expected value is the first usable
    // one in target order, not in the order the row lists them.
    QTest::newRow("stable") << QStringList{STABLE, "Kestrune/app-lock"}
                            << QList<QByteArray>{utf16le_bytes("stable"), utf16le_bytes("old")}
                            << "stable";
    // Even the last target in the list is read when it is the only one holding a value.
    QTest::newRow("oldest legacy name alone")
        << QStringList{"Kestrune/app-lock"} << QList<QByteArray>{utf16le_bytes(HASH)} << HASH;
    // An empty blob counts as no value, so the read moves on to the next target instead of
    // returning an empty hash.
    QTest::newRow("empty stable value is skipped")
        << QStringList{STABLE, "Kestrune/app-lock/password"}
        << QList<QByteArray>{QByteArray(), utf16le_bytes("legacy")} << "legacy";
    // Three bytes cannot be UTF-16LE, which needs an even count, so the value is skipped rather
    // than failing the whole read.
    QTest::newRow("odd blob is skipped")
        << QStringList{STABLE, "Tolvane Kestrune/app-lock"}
        << QList<QByteArray>{QByteArray("abc"), utf16le_bytes("next")} << "next";
    // The bytes 00 d8 form the single UTF-16LE unit 0xD800, a high surrogate with no partner,
    // which is not valid text and is skipped.
    QTest::newRow("lone surrogate is skipped")
        << QStringList{STABLE, "Tolvane Kestrune/app-lock"}
        << QList<QByteArray>{QByteArray("\x00\xd8", 2), utf16le_bytes("next")} << "next";
}

void PinStoreTest::read_takes_first_non_empty()
{
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, blobs);
    QFETCH(QString, expected);
    for (int i = 0; i < names.size(); ++i)
        cm().put(names[i], blobs[i]);
    // A PIN file with another value is also present; every expected value shows that a usable
    // Credential Manager value wins over the file.
    put_file_content(pin_file(), memory_protected_blob("from-file"));
    QCOMPARE(read_pin_hash(), std::optional<QString>(expected));
}

void PinStoreTest::pin_file_alone_gives_hash_data()
{
    // The three rows cover the ways Credential Manager can give no usable value: nothing stored,
    // the service unavailable, and only empty blobs.
    QTest::addColumn<bool>("unavailable");
    QTest::addColumn<bool>("empty_values");
    QTest::newRow("nothing in Credential Manager") << false << false;
    QTest::newRow("Credential Manager unavailable") << true << false;
    QTest::newRow("only empty values") << false << true;
}

void PinStoreTest::pin_file_alone_gives_hash()
{
    QFETCH(bool, unavailable);
    QFETCH(bool, empty_values);
    // The save writes both the stable target and the PIN file. Clearing the credentials afterwards
    // leaves only the file to answer.
    save_pin_hash(HASH);
    cm().credentials.clear();
    if (empty_values) {
        for (const QString& name : DISTINCT_NAMES)
            cm().put(name, QByteArray());
    }
    // Set only after the save, so that the save itself succeeds.
    cm().unavailable = unavailable;
    QCOMPARE(read_pin_hash(), std::optional<QString>(HASH));
}

void PinStoreTest::pin_file_that_gives_nothing_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("unreadable");
    // The unreadable column is the reason look_up_pin_hash reports. A missing file is not
    // unreadable, so its reason is empty. A blob protected for another user and plain unprotected
    // bytes fail with the data-protection texts. A decrypted byte above 127 is refused as not
    // being a hash.
    QTest::newRow("no file") << false << QByteArray() << QString();
    QTest::newRow("another user's file") << true << memory_protected_blob(HASH.toLatin1(), "bob")
                                         << "Key not valid for use in specified state.";
    QTest::newRow("not protected") << true << HASH.toLatin1() << "The data is invalid.";
    QTest::newRow("byte above 127") << true << memory_protected_blob("9f86\xe9")
                                    << "The PIN file does not hold a PIN hash.";
}

void PinStoreTest::pin_file_that_gives_nothing()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QString, unreadable);
    if (present)
        put_file_content(pin_file(), content);
    // read_pin_hash folds an unreadable file into nullopt; look_up_pin_hash keeps the reason
    // apart, so callers can tell no PIN from a PIN they cannot read.
    QCOMPARE(read_pin_hash(), std::nullopt);
    // A PIN that is there but cannot be read is no PIN to replace.
    const PinHashLookup lookup = look_up_pin_hash();
    QCOMPARE(lookup.hash, std::nullopt);
    QCOMPARE(lookup.unreadable, unreadable);
}

void PinStoreTest::credential_manager_failure_leaves_the_pin_unreadable_data()
{
    QTest::addColumn<bool>("pin_file");
    QTest::addColumn<std::optional<QString>>("hash");
    QTest::addColumn<QString>("unreadable");
    // With reads refused and no file, the refusal becomes the unreadable reason. When the file
    // holds a hash, that hash is returned and the refusal is not reported.
    QTest::newRow("no PIN file") << false << std::optional<QString>() << "Credential Manager refused to read.";
    QTest::newRow("the PIN file answers") << true << std::optional<QString>(HASH) << QString();
}

void PinStoreTest::credential_manager_failure_leaves_the_pin_unreadable()
{
    QFETCH(bool, pin_file);
    QFETCH(std::optional<QString>, hash);
    QFETCH(QString, unreadable);
    if (pin_file)
        put_file_content(this->pin_file(), memory_protected_blob(HASH.toLatin1()));
    cm().refuse_reads = true;
    const PinHashLookup lookup = look_up_pin_hash();
    QCOMPARE(lookup.hash, hash);
    QCOMPARE(lookup.unreadable, unreadable);
}

void PinStoreTest::save_writes_credential_file_and_clears_marker()
{
    // The marker exists before the save so the test can show the save removes it.
    put_file_content(marker_file(), "disabled");
    save_pin_hash(HASH);
    // The record it replaces is read first, to be put back should a later step fail.
    QCOMPARE(cm().calls, QStringList({"read " + STABLE, "write " + STABLE}));
    // std::map::at throws if save wrote no record under STABLE, which ends the test with an
    // exception.
    const platform::GenericCredential& record = cm().credentials.at(STABLE);
    QCOMPARE(record.target_name, STABLE);
    QCOMPARE(record.user_name, QString("app-lock"));
    // The record holds the hash text as UTF-16LE, the same form the read side decodes.
    QCOMPARE(record.blob, utf16le_bytes(HASH));
    QCOMPARE(record.comment, QString("Tolvane Kestrune app lock PIN"));
    // The file holds the hash's Latin-1 bytes protected through the data-protection double. The
    // extra arguments are the user and description the double is expected to have recorded for
    // this save.
    QCOMPARE(file_content(pin_file()), memory_protected_blob(HASH.toLatin1(), "ann",
                                                             "Kestrune app lock"));
    QVERIFY(!QFileInfo::exists(marker_file()));
    QVERIFY(!is_lock_disabled());
    QCOMPARE(read_pin_hash(), std::optional<QString>(HASH));

    // A second save replaces the file in one step, with no marker to remove: another name for
    // the old file still shows the old content.
    const QString old_link = test_environment().root() + "/old-pin-file";
    QVERIFY(make_hard_link(pin_file(), old_link));
    // save_pin_hash takes any text; "00" is stored and protected just like a full hash.
    save_pin_hash("00");
    QCOMPARE(file_content(pin_file()), memory_protected_blob("00", "ann", "Kestrune app lock"));
    QCOMPARE(file_content(old_link), memory_protected_blob(HASH.toLatin1(), "ann",
                                                           "Kestrune app lock"));
    // Only the PIN file is left in the data directory: no marker and no temporary file from the
    // replacement.
    QCOMPARE(QDir(constants().DATA_DIR).entryList(QDir::Files), QStringList{"app_lock.dat"});
}

void PinStoreTest::save_stops_at_credential_manager_failure()
{
    put_file_content(marker_file(), "disabled");
    // With the write refused, no PIN file exists, the marker stays, and data protection was never
    // asked to protect anything, so the Credential Manager write comes before the file step.
    cm().refuse_writes = true;
    QCOMPARE(failure_of([] { save_pin_hash(HASH); }),
             QString("Credential Manager refused to write."));
    QVERIFY(!QFileInfo::exists(pin_file()));
    QVERIFY(is_lock_disabled());
    QVERIFY(dp().descriptions.isEmpty());
}

void PinStoreTest::save_passes_on_file_failure()
{
    put_file_content(marker_file(), "disabled");
    // Protection fails after the Credential Manager write has succeeded. The stable record is
    // absent afterwards, so that write was undone.
    dp().refuse_protect = true;
    QCOMPARE(failure_of([] { save_pin_hash(HASH); }),
             QString("Data protection refused to encrypt."));
    QVERIFY(cm().credentials.count(STABLE) == 0);
    QVERIFY(!QFileInfo::exists(pin_file()));
    QVERIFY(is_lock_disabled());
}

void PinStoreTest::failed_save_leaves_the_old_pin_in_force_data()
{
    // These columns describe the stored state before the save and the step made to fail.
    QTest::addColumn<QString>("old_target");  // where the PIN in force is stored; empty: nowhere
    QTest::addColumn<bool>("old_file");       // whether the old PIN is in the PIN file too
    QTest::addColumn<QString>("failing");     // "encryption", "file" or "marker"
    QTest::newRow("no PIN, encryption refused") << QString() << false << "encryption";
    QTest::newRow("no PIN, marker stays") << QString() << false << "marker";
    QTest::newRow("PIN, encryption refused") << STABLE << true << "encryption";
    QTest::newRow("PIN, marker stays") << STABLE << true << "marker";
    QTest::newRow("PIN only in Credential Manager, file cannot be written")
        << STABLE << false << "file";
    QTest::newRow("legacy PIN, marker stays") << "Kestrune/app-lock" << false << "marker";
}

void PinStoreTest::failed_save_leaves_the_old_pin_in_force()
{
    QFETCH(QString, old_target);
    QFETCH(bool, old_file);
    QFETCH(QString, failing);
    // Sixty-four 'a' characters, different from HASH, so the test can tell whether the old value
    // survived.
    const QString old_hash = QString(64, 'a');
    if (!old_target.isEmpty())
        cm().put_text(old_target, old_hash);
    // Snapshot of every record before the save. Count, blob and comment are compared against it
    // afterwards.
    const std::map<QString, platform::GenericCredential> old_records = cm().credentials;
    if (old_file)
        put_file_content(pin_file(), memory_protected_blob(old_hash.toLatin1()));
    const QByteArray old_file_content = file_content(pin_file());
    // A directory with a child at a path cannot be replaced by a file or deleted as one. That
    // blocks the PIN file write or the marker removal without any double.
    if (failing == "encryption")
        dp().refuse_protect = true;
    else if (failing == "file")
        QDir().mkpath(pin_file() + "/held");
    else
        QDir().mkpath(marker_file() + "/held");

    QVERIFY(!failure_of([] { save_pin_hash(HASH); }).isEmpty());
    // The PIN in force before the save still reads back, or nothing does when there was none.
    QCOMPARE(read_pin_hash(), old_target.isEmpty() ? std::nullopt : std::optional<QString>(old_hash));
    QCOMPARE(cm().credentials.size(), old_records.size());
    for (const auto& [name, record] : old_records) {
        QCOMPARE(cm().credentials.at(name).blob, record.blob);
        QCOMPARE(cm().credentials.at(name).comment, record.comment);
    }
    // In the "file" case the path is the blocking directory, so there is no file content to
    // compare.
    if (failing != "file")
        QCOMPARE(file_content(pin_file()), old_file_content);
    // A PIN file exists afterwards only if one existed before, or if the path is the blocking
    // directory.
    QCOMPARE(QFileInfo::exists(pin_file()), old_file || failing == "file");
}

void PinStoreTest::legacy_value_stays_until_delete()
{
    cm().put_text("Kestrune/app-lock", HASH);
    QCOMPARE(read_pin_hash(), std::optional<QString>(HASH));
    // The save writes the stable target, which is read first, so the new value takes over while
    // the legacy record is left in place.
    save_pin_hash("1111");
    QCOMPARE(read_pin_hash(), std::optional<QString>("1111"));
    QCOMPARE(cm().credentials.count("Kestrune/app-lock"), std::size_t(1));
    // Delete clears every target, legacy ones included, together with the file.
    delete_pin_hash();
    QVERIFY(cm().credentials.empty());
    QVERIFY(!QFileInfo::exists(pin_file()));
    QCOMPARE(read_pin_hash(), std::nullopt);
}

void PinStoreTest::delete_leaves_the_marker()
{
    save_pin_hash(HASH);
    // The marker is set after the save, so delete_pin_hash is the only thing that could remove it.
    set_lock_disabled(true);
    // The call log is cleared so that only the delete's calls are compared: one delete per
    // distinct name, in read order.
    cm().calls.clear();
    delete_pin_hash();
    QStringList deletes;
    for (const QString& name : DISTINCT_NAMES)
        deletes << "delete " + name;
    QCOMPARE(cm().calls, deletes);
    QVERIFY(is_lock_disabled());
    QCOMPARE(file_content(marker_file()), QByteArray("disabled"));
}

void PinStoreTest::delete_never_fails()
{
    // With Credential Manager unavailable and no data directory, delete neither throws nor creates
    // the directory.
    cm().unavailable = true;
    delete_pin_hash();
    QVERIFY(!QFileInfo::exists(constants().DATA_DIR));
    cm().unavailable = false;
    cm().put_text(STABLE, HASH);
    // Refused deletes do not stop the file removal or raise a Failure, but the stable record
    // survives, so read_pin_hash still finds the hash.
    cm().refuse_deletes = true;
    put_file_content(pin_file(), memory_protected_blob(HASH.toLatin1()));
    delete_pin_hash();
    QVERIFY(!QFileInfo::exists(pin_file()));
    QCOMPARE(read_pin_hash(), std::optional<QString>(HASH));
}

void PinStoreTest::marker()
{
    // Clearing the flag when no marker exists still creates the data directory but writes no
    // marker file.
    QVERIFY(!is_lock_disabled());
    set_lock_disabled(false);
    QVERIFY(QFileInfo(constants().DATA_DIR).isDir());
    QVERIFY(!is_lock_disabled());

    set_lock_disabled(true);
    QCOMPARE(file_content(marker_file()), QByteArray("disabled"));
    // Setting the flag again rewrites any content to "disabled" instead of leaving the file as it
    // was.
    put_file_content(marker_file(), "something else entirely");
    set_lock_disabled(true);
    QCOMPARE(file_content(marker_file()), QByteArray("disabled"));
    set_lock_disabled(false);
    QVERIFY(!QFileInfo::exists(marker_file()));

    // Only the file's existence counts, not what it holds.
    put_file_content(marker_file(), "");
    // An empty marker file still counts as disabled.
    QVERIFY(is_lock_disabled());
}

KESTRUNE_GUILESS_TEST_MAIN(PinStoreTest)
#include "test_pin_store.moc"
