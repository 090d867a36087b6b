/*
 * Runs one full user session through MainWindow against a live SSH server from sshd_: add a
 * server, save its password, set a PIN, trust its host key and export a backup. It then compares
 * the permission bits of every entry under the data folder and the secret folder with the private
 * modes expected. initTestCase starts the server and sets a umask of 022 for the whole run, and
 * cleanupTestCase restores the earlier mask. Each dialog's answer is queued or scripted before the
 * call that opens it, because those calls block until the dialog closes.
 */
#include "backup/backup_commands.h"
#include "common/constants.h"
#include "editing/profile_commands.h"
#include "lock/app_lock.h"
#include "profiles/profile_store.h"
#include "secrets/credential_store.h"
#include "secrets/pin_store.h"
#include "sessions/session_tabs.h"
#include "ssh/host_key_check.h"
#include "support/keyring_fixture.h"
#include "support/lock_test_support.h"
#include "support/modal.h"
#include "support/sshd_fixture.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/connection_dialog.h"
#include "widgets/dialogs.h"
#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>

// A user's whole session, from nothing: add a server, save its password, set a PIN, trust its
// host key, export a backup. Every folder and file left in the data and stand-in folders is the
// user's alone; the exported backup follows the user's umask. Runs on the stand-in's files, and
// a second time on GNOME Keyring.

namespace {

// lstat reports a symlink's own mode rather than its target's. Masking with 07777 keeps the
// permission and special bits and drops the file type. The result is -1 when the path cannot be
// read.
int mode_of(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// "path mode" for the folder and everything below it.
QStringList modes_below(const QString& folder)
{
    // Modes are printed in base 8, so a mode of 0600 appears as "600".
    QStringList modes{QString("%1 %2").arg(folder).arg(mode_of(folder), 0, 8)};
    // Hidden and System are included so that dot-files and special entries are checked as well.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        modes << QString("%1 %2").arg(path).arg(mode_of(path), 0, 8);
    }
    return modes;
}

}  // namespace

class PrivateDataTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void whole_session_leaves_only_private_files();

private:
    SshdFixture sshd_;
    mode_t umask_ = 0;
};

void PrivateDataTest::initTestCase()
{
    QVERIFY2(sshd_.start(), qPrintable(sshd_.error()));
    // Under umask 022, new files would get 644 and new folders 755. Private modes found later
    // therefore prove that the code sets them itself.
    umask_ = ::umask(022);
}

void PrivateDataTest::cleanupTestCase()
{
    ::umask(umask_);
    sshd_.stop();
}

void PrivateDataTest::whole_session_leaves_only_private_files()
{
    test_environment().clear_data();
    QTemporaryDir user_folder;
    dialogs::script::begin();
    MainWindow window;

    // Fills in the server editor that add_connection opens, then presses Save.
    on_next_modal([this](QDialog* dialog) {
        auto* editor = qobject_cast<ConnectionDialog*>(dialog);
        QVERIFY(editor);
        editor->name->setText("box");
        editor->host->setText(sshd_.host());
        editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
    window.profile_commands().add_connection();
    QCOMPARE(window.store().connections().size(), 1);
    const ConnectionPtr server = window.store().connections().first();
    // Protocol, port and user are set directly on the stored record and then saved, so the later
    // steps reach the SSH server.
    server->protocol = "SSH";
    server->port = sshd_.port();
    server->username = "ann";
    window.store().save_connections();

    on_next_modal([](QDialog* dialog) {
        auto* prompt = qobject_cast<PasswordDialog*>(dialog);
        QVERIFY(prompt);
        prompt->password->setText("s3cret");
        prompt->remember->setChecked(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // credentials() opens the password prompt. With remember checked, the password is also saved
    // to the credential store.
    QCOMPARE(window.session_tabs().credential_prompt().credentials(server), std::optional<QString>("s3cret"));
    QVERIFY(has_secret(*server));

    // The PIN is entered twice and then confirmed.
    script_answers({PIN, PIN, "<ok>"});
    window.app_lock().set_pin();
    QCOMPARE(read_pin_hash(), std::optional<QString>(PIN_HASH));

    // Answers yes when asked to trust the server's host key.
    dialogs::script::yes();
    QVERIFY(verify_ssh_host(&window, *server));

    const QString backup = user_folder.filePath("servers.qorn");
    // Scripts the save-file choice and the backup password for export_backup.
    dialogs::script::file(backup);
    dialogs::script::text("backup password");
    window.backup_commands().export_backup();
    // Every scripted answer must have been used.
    QCOMPARE(dialogs::script::unanswered(), 0);
    dialogs::script::end();

    QStringList expected;
    QStringList seen;
    const QString store = test_environment().root() + "/xdg-data/kestrune-standin";
    for (const QString& folder : {constants().DATA_DIR, store}) {
        if (!QFileInfo::exists(folder))
            continue;
        for (const QString& entry : modes_below(folder)) {
            seen << entry;
            // The path is everything before the last space. Folders are expected at 700 and
            // everything else at 600, so any other mode shows as a mismatch.
            const QString path = entry.left(entry.lastIndexOf(' '));
            expected << path + (QFileInfo(path).isDir() ? " 700" : " 600");
        }
    }
    QCOMPARE(seen, expected);
    for (const char* file : {"connections.json", "credentials.dat", "app_lock.dat", "known_hosts"})
        QVERIFY2(seen.contains(constants().DATA_DIR + "/" + file + " 600"), file);
    // The secret folder exists only when the run is not using the keyring.
    QCOMPARE(QFileInfo::exists(store), !keyring_run());
    // 0666 masked by umask 022 gives 0644, so the backup follows the user's umask instead of being
    // made private.
    QCOMPARE(mode_of(backup), 0644);
}

KESTRUNE_TEST_MAIN(PrivateDataTest)
#include "test_private_data.moc"
