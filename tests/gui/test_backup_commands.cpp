/*
 * Tests the export and restore commands of the main window's backup commands. Their dialogs are
 * answered from a script queued in the order the commands ask: the file, the password, then Yes or
 * No for a restore. init gives each test a window whose store holds two saved profiles with known
 * health, and snapshots the list, the health map and the bytes of the profile file;
 * expect_unchanged compares against those three snapshots. Each test then checks the dialogs asked
 * by kind, parent, title and text, along with the bytes written and the status bar message. For
 * restores it also checks the replaced list, the health map and the rewritten profile file.
 */
#include "backup/backup_commands.h"
#include "backup/backup_file.h"
#include "common/constants.h"
#include "health/health_monitor.h"
#include "platform/texts.h"
#include "profiles/profile_store.h"
#include "support/backup_samples.h"
#include "support/failure_text.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFile>
#include <QStatusBar>

#include <memory>

using dialogs::Kind;

namespace {

// Every restore failure message starts with this text; a reason, when there is one, follows the
// blank line.
const QString RESTORE_FAILED = "Restore failed. Check file and password.\n\n";

// A missing or unreadable file reads as an empty array, so tests can compare against files that
// must not exist.
QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The health map as text, in key order, so that two maps compare with a readable difference.
QString health_text(const QHash<QString, Health>& health)
{
    // Keys are sorted because QHash iteration order is unspecified. Example: latency 12 with an
    // open port gives "<id>=12/open;", and no latency with a closed port gives
    // "<id>=none/closed;".
    QStringList keys = health.keys();
    keys.sort();
    QString text;
    for (const QString& key : keys) {
        const Health& h = health.value(key);
        text += key + "=" + (h.latency ? QString::number(*h.latency) : "none")
                + (h.port_open ? "/open;" : "/closed;");
    }
    return text;
}

// Fixed ids let init key the health map by them and let whole lists be compared; the two profiles
// also differ in protocol and port.
ConnectionList current_profiles()
{
    auto web = std::make_shared<Connection>("web", "127.0.51.1");
    web->id = "11111111-1111-4111-8111-111111111111";
    auto db = std::make_shared<Connection>("db", "127.0.51.2");
    db->id = "22222222-2222-4222-8222-222222222222";
    db->protocol = "SSH";
    db->port = 22;
    return {web, db};
}

}  // namespace

class BackupCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void export_asks_and_writes_the_backup();
    void export_ends_silently_data();
    void export_ends_silently();
    void export_failure_is_reported();
    void two_exports_differ_and_both_restore();
    void empty_list_round_trip();
    void restore_asks_and_replaces_the_list();
    void restore_tries_the_empty_password();
    void declining_changes_nothing();
    void restore_failures_data();
    void restore_failures();
    void failed_profile_save_puts_the_list_back();
    void restored_ids_that_repeat_are_renewed();

private:
    // Answers the dialogs of a restore of `path` and runs it.
    void restore(const QString& path, const QString& password, bool confirm);
    void expect_unchanged();
    QString path(const QString& name) const { return QDir(folder->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MainWindow> window;
    ConnectionList before;
    QHash<QString, Health> health_before;
    QByteArray profile_file_before;
};

void BackupCommandsTest::init()
{
    test_environment().clear_data();
    folder = std::make_unique<QTemporaryDir>();
    window = std::make_unique<MainWindow>();
    before = current_profiles();
    window->store().set_connections(before);
    window->store().save_connections();
    health_before = {{before[0]->id, Health{std::optional<int>(12), true}},
                     {before[1]->id, Health{std::nullopt, false}}};
    // Cleared first so the monitor holds exactly the two entries of health_before, which
    // expect_unchanged compares as a whole.
    window->health_monitor().clear();
    for (auto h = health_before.cbegin(); h != health_before.cend(); ++h)
        window->health_monitor().receive_health(h.key(), h.value());
    // Taken after save_connections so it holds what the store wrote for before; an empty snapshot
    // would make the later byte comparisons prove nothing.
    profile_file_before = read_bytes(constants().CONNECTIONS_FILE);
    QVERIFY(!profile_file_before.isEmpty());
    dialogs::script::begin();
}

void BackupCommandsTest::cleanup()
{
    // Ends the script, then destroys the window, then removes the temporary folder with any files
    // the test wrote there.
    dialogs::script::end();
    window.reset();
    folder.reset();
}

void BackupCommandsTest::restore(const QString& file, const QString& password, bool confirm)
{
    // Queued in the order restore_backup asks: the file, the password, then the answer to the
    // replace question. A restore that fails before the question leaves that last answer unused.
    dialogs::script::file(file);
    dialogs::script::text(password);
    if (confirm)
        dialogs::script::yes();
    else
        dialogs::script::no();
    window->backup_commands().restore_backup();
}

void BackupCommandsTest::expect_unchanged()
{
    // Compares the list, the health map as text and the profile file bytes with init's snapshots,
    // so a declined or failed restore must leave both memory and disk untouched.
    QCOMPARE(window->store().connections(), before);
    QCOMPARE(health_text(window->health_monitor().health()), health_text(health_before));
    QCOMPARE(read_bytes(constants().CONNECTIONS_FILE), profile_file_before);
}

// Exports the sample set instead of init's two profiles, with a password containing non-ASCII
// characters; unsealing the file with the same password and brand must give back the sample
// plaintext.
void BackupCommandsTest::export_asks_and_writes_the_backup()
{
    window->store().set_connections(backup_sample_profiles());
    dialogs::script::file(path("out.qorn"));
    dialogs::script::text(QString::fromUtf8("pässwörd ☃"));
    window->backup_commands().export_backup();

    const auto& asked = dialogs::script::asked();
    QCOMPARE(int(asked.size()), 2);
    QCOMPARE(asked[0].kind, Kind::SaveFile);
    QCOMPARE(asked[0].parent, window.get());
    QCOMPARE(asked[0].title, QString("Export encrypted backup"));
    QCOMPARE(asked[0].text, platform::texts().backup_file_name);
    QCOMPARE(asked[0].filter, QString("Tolvane backup (*.qorn)"));
    QCOMPARE(asked[1].kind, Kind::TextInput);
    QCOMPARE(asked[1].parent, window.get());
    QCOMPARE(asked[1].title, QString("Backup password"));
    QCOMPARE(asked[1].text, QString("Encryption password:"));
    QCOMPARE(asked[1].echo, QLineEdit::Password);
    QCOMPARE(asked[1].initial, QString());
    // Every queued answer was consumed, so export asked exactly these two dialogs.
    QCOMPARE(dialogs::script::unanswered(), 0);

    const QByteArray file = read_bytes(path("out.qorn"));
    QCOMPARE(backup_file::unseal(file, QString::fromUtf8("pässwörd ☃"), "Tolvane Kestrune"),
             backup_sample_plaintext());
    QCOMPARE(window->statusBar()->currentMessage(), QString("Encrypted backup exported"));
}

// Export ends with no message and no file when no file is chosen, when the password is cancelled,
// or when the password is empty. In the first row the queued password answer stays unused, because
// the password is never asked.
void BackupCommandsTest::export_ends_silently_data()
{
    QTest::addColumn<bool>("choose_file");
    QTest::addColumn<bool>("give_password");
    QTest::addColumn<int>("asked");
    QTest::newRow("no file chosen") << false << false << 1;
    QTest::newRow("password cancelled") << true << false << 2;
    // An empty password ends an export, while a backup sealed with an empty password still
    // restores, as restore_tries_the_empty_password shows.
    QTest::newRow("empty password") << true << true << 2;
}

void BackupCommandsTest::export_ends_silently()
{
    QFETCH(bool, choose_file);
    QFETCH(bool, give_password);
    QFETCH(int, asked);
    if (choose_file)
        dialogs::script::file(path("out.qorn"));
    else
        dialogs::script::cancel();
    if (give_password)
        dialogs::script::text(QString());
    else
        dialogs::script::cancel();
    window->backup_commands().export_backup();
    QCOMPARE(int(dialogs::script::asked().size()), asked);
    QVERIFY(!QFile::exists(path("out.qorn")));
    QCOMPARE(window->statusBar()->currentMessage(), QString("Ready"));
}

void BackupCommandsTest::export_failure_is_reported()
{
    // A plain file where the backup's folder should be makes the export fail when it tries to
    // create that folder. The message names the folder with native separators, and the plain file
    // keeps its bytes.
    write_bytes(path("plain-file"), "not a folder");
    dialogs::script::file(path("plain-file/out.qorn"));
    dialogs::script::text("pw");
    window->backup_commands().export_backup();

    const auto& asked = dialogs::script::asked();
    QCOMPARE(int(asked.size()), 3);
    QCOMPARE(asked[2].kind, Kind::Critical);
    QCOMPARE(asked[2].parent, window.get());
    QCOMPARE(asked[2].title, QString("Tolvane Kestrune"));
    QCOMPARE(asked[2].text, "Backup failed:\nCannot create the folder "
                                + QDir::toNativeSeparators(path("plain-file")));
    QCOMPARE(window->statusBar()->currentMessage(), QString("Ready"));
    QCOMPARE(read_bytes(path("plain-file")), QByteArray("not a folder"));
}

void BackupCommandsTest::two_exports_differ_and_both_restore()
{
    window->store().set_connections(backup_sample_profiles());
    for (const QString name : {"first.qorn", "second.qorn"}) {
        dialogs::script::file(path(name));
        dialogs::script::text("pw");
        window->backup_commands().export_backup();
    }
    const QByteArray first = read_bytes(path("first.qorn"));
    const QByteArray second = read_bytes(path("second.qorn"));
    // Each export is 49 bytes longer than the plaintext. The regions compared below are 16 and 12
    // bytes long, the sizes of the salt and nonce passed to seal in restore_failures_data, and
    // they differ between two exports of the same list with the same password.
    QCOMPARE(first.size(), 49 + backup_sample_plaintext().size());
    QCOMPARE(second.size(), first.size());
    QVERIFY(first.mid(5, 16) != second.mid(5, 16));
    QVERIFY(first.mid(21, 12) != second.mid(21, 12));

    for (const QString name : {"first.qorn", "second.qorn"}) {
        // The list is reset to before ahead of each restore, so the sample list seen afterwards
        // can only have come from the file.
        window->store().set_connections(before);
        restore(path(name), "pw", true);
        QCOMPARE(profiles_text(window->store().connections()), profiles_text(backup_sample_profiles()));
    }
}

void BackupCommandsTest::empty_list_round_trip()
{
    window->store().set_connections({});
    dialogs::script::file(path("empty.qorn"));
    dialogs::script::text("pw");
    window->backup_commands().export_backup();
    // 51 bytes is the 49 bytes beyond the plaintext seen in the previous test plus 2 bytes of
    // plaintext for the empty list.
    QCOMPARE(read_bytes(path("empty.qorn")).size(), 51);

    window->store().set_connections(before);
    restore(path("empty.qorn"), "pw", true);
    // The replace question is still asked, with a count of 0, and Yes empties the list and the
    // health map and writes "[]" to the profile file.
    QCOMPARE(dialogs::script::asked().back().text,
             QString("Replace profiles with 0 restored profiles?"));
    QVERIFY(window->store().connections().isEmpty());
    QVERIFY(window->health_monitor().health().isEmpty());
    QCOMPARE(read_bytes(constants().CONNECTIONS_FILE), QByteArray("[]"));
}

// A full restore asks three dialogs, and each is checked field by field.
void BackupCommandsTest::restore_asks_and_replaces_the_list()
{
    write_bytes(path("in.qorn"), backup_file::export_bytes(backup_sample_profiles(), "pw",
                                                           "Tolvane Kestrune"));
    restore(path("in.qorn"), "pw", true);

    const auto& asked = dialogs::script::asked();
    QCOMPARE(int(asked.size()), 3);
    QCOMPARE(asked[0].kind, Kind::OpenFile);
    QCOMPARE(asked[0].parent, window.get());
    QCOMPARE(asked[0].title, QString("Restore encrypted backup"));
    QCOMPARE(asked[0].text, QString());
    QCOMPARE(asked[0].filter, QString("Tolvane backup (*.qorn)"));
    QCOMPARE(asked[1].kind, Kind::TextInput);
    QCOMPARE(asked[1].title, QString("Backup password"));
    QCOMPARE(asked[1].text, QString("Encryption password:"));
    QCOMPARE(asked[1].echo, QLineEdit::Password);
    QCOMPARE(asked[1].initial, QString());
    QCOMPARE(asked[2].kind, Kind::Question);
    QCOMPARE(asked[2].parent, window.get());
    QCOMPARE(asked[2].title, QString("Tolvane Kestrune"));
    QCOMPARE(asked[2].text, QString("Replace profiles with 2 restored profiles?"));
    QCOMPARE(asked[2].buttons, QMessageBox::Yes | QMessageBox::No);

    QCOMPARE(profiles_text(window->store().connections()), profiles_text(backup_sample_profiles()));
    // A successful restore leaves the health map empty.
    QVERIFY(window->health_monitor().health().isEmpty());
    QCOMPARE(read_bytes(constants().CONNECTIONS_FILE), profile_file_bytes(backup_sample_profiles()));
    // The rebuilt list is the only sign of success.
    QCOMPARE(window->statusBar()->currentMessage(), QString("Ready"));
}

// When two restored profiles share an id, the first keeps it and the second gets a new one. The
// status bar reports the count, and the profile file holds the renewed ids.
void BackupCommandsTest::restored_ids_that_repeat_are_renewed()
{
    ConnectionList repeated = backup_sample_profiles();
    repeated[1]->id = repeated[0]->id;
    write_bytes(path("in.qorn"), backup_file::export_bytes(repeated, "pw", "Tolvane Kestrune"));
    restore(path("in.qorn"), "pw", true);

    QCOMPARE(window->store().connections().size(), 2);
    QCOMPARE(window->store().connections()[0]->id, repeated[0]->id);
    QVERIFY(window->store().connections()[1]->id != repeated[0]->id);
    QCOMPARE(window->statusBar()->currentMessage(), QString("Renewed 1 repeated or empty profile id"));
    QCOMPARE(read_bytes(constants().CONNECTIONS_FILE), profile_file_bytes(window->store().connections()));
}

// A backup sealed with the empty password restores when the empty password is given. In
// restore_failures, an empty password on a backup sealed with "pw" fails like any wrong one.
void BackupCommandsTest::restore_tries_the_empty_password()
{
    write_bytes(path("in.qorn"), backup_file::export_bytes({backup_sample_profiles()[1]}, QString(),
                                                           "Tolvane Kestrune"));
    restore(path("in.qorn"), QString(), true);
    QCOMPARE(dialogs::script::asked().back().text,
             QString("Replace profiles with 1 restored profiles?"));
    QCOMPARE(profiles_text(window->store().connections()), profiles_text({backup_sample_profiles()[1]}));
}

void BackupCommandsTest::declining_changes_nothing()
{
    write_bytes(path("in.qorn"), backup_file::export_bytes(backup_sample_profiles(), "pw",
                                                           "Tolvane Kestrune"));
    // Answering No to the replace question leaves everything as it was.
    restore(path("in.qorn"), "pw", false);
    QCOMPARE(dialogs::script::asked().back().kind, Kind::Question);
    expect_unchanged();

    // Cancelling the password ends the restore before the replace question, so the last dialog
    // asked is the password input.
    dialogs::script::file(path("in.qorn"));
    dialogs::script::cancel();
    window->backup_commands().restore_backup();
    QCOMPARE(dialogs::script::asked().back().kind, Kind::TextInput);
    expect_unchanged();
}

// Each row fails before the replace question. A wrong password, an empty password and a backup
// sealed under another brand string give no reason after the fixed text. Three bytes are refused
// as not a backup, while the first 40 bytes of a good file are reported as incomplete.
void BackupCommandsTest::restore_failures_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");

    const QByteArray good = backup_file::export_bytes(backup_sample_profiles(), "pw", "Tolvane Kestrune");
    QTest::newRow("wrong password") << good << "pw2" << RESTORE_FAILED;
    QTest::newRow("empty password") << good << "" << RESTORE_FAILED;
    QTest::newRow("unbranded backup")
        << backup_file::export_bytes(backup_sample_profiles(), "pw", "Kestrune") << "pw"
        << RESTORE_FAILED;
    QTest::newRow("not a backup") << QByteArray("hello, world\n") << "pw"
                                  << RESTORE_FAILED + "Not a Tolvane backup";
    QTest::newRow("3 bytes") << QByteArray("QOR") << "pw" << RESTORE_FAILED + "Not a Tolvane backup";
    QTest::newRow("truncated") << good.left(40) << "pw"
                               << RESTORE_FAILED
                                      + "The backup file is incomplete: too short to hold salt, "
                                        "nonce and tag";
    // Sealed directly with a fixed salt and nonce, so the file decrypts with "pw" but holds a JSON
    // array whose only element is a string.
    QTest::newRow("element not a profile")
        << backup_file::seal("[\"web\"]", "pw", "Tolvane Kestrune", QByteArray(16, 'S'),
                             QByteArray(12, 'N'))
        << "pw" << RESTORE_FAILED + "The backup holds an entry that is not a profile";
    // A null array stands for a file that is not there at all.
    QTest::newRow("missing file") << QByteArray() << "pw"
                                  << RESTORE_FAILED + missing_file_text();
}

void BackupCommandsTest::restore_failures()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, password);
    QFETCH(QString, message);
    // A null row writes no file, so the restore opens a path that does not exist.
    if (!file.isNull())
        write_bytes(path("in.qorn"), file);
    restore(path("in.qorn"), password, true);

    const auto& asked = dialogs::script::asked();
    // OpenFile, TextInput, then Critical: the replace question is never asked, and its queued Yes
    // goes unused.
    QCOMPARE(int(asked.size()), 3);
    QCOMPARE(asked[1].kind, Kind::TextInput);
    QCOMPARE(asked[2].kind, Kind::Critical);
    QCOMPARE(asked[2].parent, window.get());
    QCOMPARE(asked[2].title, QString("Tolvane Kestrune"));
    QCOMPARE(asked[2].text, message);
    expect_unchanged();
}

// Decryption succeeds and Yes is given, and only then does writing the profile file fail. The
// in-memory list and health are put back, and the plain file in the data folder's place keeps its
// bytes.
void BackupCommandsTest::failed_profile_save_puts_the_list_back()
{
    write_bytes(path("in.qorn"), backup_file::export_bytes(backup_sample_profiles(), "pw",
                                                           "Tolvane Kestrune"));
    // A plain file where the data folder belongs makes the profile file impossible to write.
    QVERIFY(QDir(constants().DATA_DIR).removeRecursively());
    write_bytes(constants().DATA_DIR, "in the way");
    restore(path("in.qorn"), "pw", true);

    const auto& asked = dialogs::script::asked();
    // Four dialogs: the file, the password, the replace question answered Yes, then the critical
    // message naming the data folder that could not be created.
    QCOMPARE(int(asked.size()), 4);
    QCOMPARE(asked[2].kind, Kind::Question);
    QCOMPARE(asked[3].kind, Kind::Critical);
    QCOMPARE(asked[3].title, QString("Tolvane Kestrune"));
    QCOMPARE(asked[3].text, RESTORE_FAILED + "Cannot create the folder "
                                + QDir::toNativeSeparators(constants().DATA_DIR));
    QCOMPARE(window->store().connections(), before);
    QCOMPARE(health_text(window->health_monitor().health()), health_text(health_before));
    // No profile file can exist beneath a plain file, so this check reads the plain file itself.
    QCOMPARE(read_bytes(constants().DATA_DIR), QByteArray("in the way"));
}

KESTRUNE_TEST_MAIN(BackupCommandsTest)
#include "test_backup_commands.moc"
