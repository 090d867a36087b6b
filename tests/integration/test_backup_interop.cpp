/*
 * Checks that backups cross between this program and a Python reference of the same format in both
 * directions. Each test starts with cleared data, a fresh temporary folder and main window, and a
 * dialog script whose queued answers are taken in order by the file, password and confirmation
 * prompts. run_reference drives the reference script as a child process and collects its exit code
 * and both output streams. Export is checked by having the reference decrypt our file to the
 * sample plaintext; restore is checked by feeding the reference's encryption through
 * restore_backup.
 */
#include "backup/backup_commands.h"
#include "common/constants.h"
#include "profiles/profile_store.h"
#include "support/backup_samples.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <memory>

// Our backups against a separate implementation of the format: Python's hashlib.scrypt with
// the AESGCM of the cryptography package (tests/data/backup/qorn_reference.py).
namespace {

// Holds characters outside ASCII, so both implementations must agree on the password's UTF-8
// bytes.
const QString PASSWORD = QString::fromUtf8("pässwörd ☃");

struct ReferenceRun {
    // Stays -1 when the interpreter did not start, did not finish, or did not exit normally; only
    // a normal exit stores the process's own code.
    int exit_code = -1;
    QByteArray output;
    QByteArray errors;
};

ReferenceRun run_reference(const QString& command, const QString& file, const QString& password,
                           const QString& app_name, const QByteArray& input = QByteArray())
{
    QProcess process;
    // Debian's interpreter, which the python3-cryptography package serves; a python3 earlier
    // on PATH (a virtual environment) may lack the module.
    const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The password is passed as hex of its UTF-8 bytes, so its characters reach the script intact
    // as plain ASCII. The application name is passed as well, and the data rows show that a
    // different name on the encrypting side makes restore fail.
    process.start(python, {QString(KESTRUNE_TEST_DATA_DIR) + "/backup/qorn_reference.py",
                              command, file, QString::fromLatin1(password.toUtf8().toHex()),
                              app_name});
    ReferenceRun run;
    if (!process.waitForStarted(30000)) {
        run.errors = "python3 did not start";
        return run;
    }
    // Stdin is written and closed even when the input is empty, so the script reaches end of input
    // instead of waiting.
    process.write(input);
    process.closeWriteChannel();
    // On a timeout the process is killed and then reaped before returning, so no child outlives
    // the test.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        run.errors = "the reference did not finish";
        return run;
    }
    // A crash counts as -1, so the exit_code == 0 checks fail instead of reading a meaningless
    // code.
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

}  // namespace

class BackupInteropTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void reference_reads_our_export();
    void we_restore_the_reference_backup_data();
    void we_restore_the_reference_backup();

private:
    // Resolves a name inside this test's temporary folder, which exists only between init and
    // cleanup.
    QString path(const QString& name) const { return QDir(folder->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<MainWindow> window;
};

void BackupInteropTest::init()
{
    test_environment().clear_data();
    folder = std::make_unique<QTemporaryDir>();
    window = std::make_unique<MainWindow>();
    // Dialogs are answered from the script from here until cleanup ends it.
    dialogs::script::begin();
}

void BackupInteropTest::cleanup()
{
    dialogs::script::end();
    window.reset();
    folder.reset();
}

void BackupInteropTest::reference_reads_our_export()
{
    window->store().set_connections(backup_sample_profiles());
    // export_backup takes the queued answers in order: the save path first, then the password.
    dialogs::script::file(path("ours.qorn"));
    dialogs::script::text(PASSWORD);
    window->backup_commands().export_backup();

    const ReferenceRun run = run_reference("decrypt", path("ours.qorn"), PASSWORD, "Tolvane Kestrune");
    QVERIFY2(run.exit_code == 0, run.errors.constData());
    QCOMPARE(run.output, backup_sample_plaintext());
}

void BackupInteropTest::we_restore_the_reference_backup_data()
{
    QTest::addColumn<QString>("app_name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("restored");
    // Only this row restores. The restore side always answers with PASSWORD, so a different name
    // or password given to the reference must make decryption fail.
    QTest::newRow("same name and password") << "Tolvane Kestrune" << PASSWORD << true;
    QTest::newRow("unbranded name") << "Kestrune" << PASSWORD << false;
    QTest::newRow("other password") << "Tolvane Kestrune" << "passwoerd" << false;
}

void BackupInteropTest::we_restore_the_reference_backup()
{
    QFETCH(QString, app_name);
    QFETCH(QString, password);
    QFETCH(bool, restored);
    // Another writer's layout: indented, keys in another order, characters in plain UTF-8.
    const QByteArray plaintext = QJsonDocument::fromJson(backup_sample_plaintext()).toJson();
    // The reformatted text must still carry the non-ASCII name as raw UTF-8 bytes, not as escapes.
    QVERIFY(plaintext.contains(QString::fromUtf8("Müller").toUtf8()));
    const ReferenceRun run = run_reference("encrypt", path("theirs.qorn"), password, app_name, plaintext);
    QVERIFY2(run.exit_code == 0, run.errors.constData());

    dialogs::script::file(path("theirs.qorn"));
    dialogs::script::text(PASSWORD);
    // Three answers are queued: the file, the password, and yes for the replace question. On
    // failure, the third prompt is the error message instead, so the count of three holds in both
    // branches.
    dialogs::script::yes();
    window->backup_commands().restore_backup();

    const auto& asked = dialogs::script::asked();
    QCOMPARE(int(asked.size()), 3);
    if (restored) {
        QCOMPARE(asked[2].text, QString("Replace profiles with 2 restored profiles?"));
        QCOMPARE(profiles_text(window->store().connections()), profiles_text(backup_sample_profiles()));
    } else {
        QCOMPARE(asked[2].kind, dialogs::Kind::Critical);
        QCOMPARE(asked[2].text, QString("Restore failed. Check file and password.\n\n"));
        // The store was cleared in init, and a failed restore leaves it empty.
        QVERIFY(window->store().connections().isEmpty());
    }
}

KESTRUNE_TEST_MAIN(BackupInteropTest)
#include "test_backup_interop.moc"
