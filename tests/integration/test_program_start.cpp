#include "common/constants.h"
#include "support/keyring_fixture.h"
#include "support/secret_files_fixture.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

// The real program at start-up, with data left by a version that did not keep it private: it
// narrows the data and stand-in folders, and says once on standard error where it keeps saved
// secrets. Runs on the stand-in's files, and a second time on GNOME Keyring.

namespace {

int mode_of(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

void put_with_mode(const QString& path, const QByteArray& bytes, int mode)
{
    put_file_content(path, bytes);
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

QString store_folder() { return test_environment().root() + "/xdg-data/kestrune-standin"; }

}  // namespace

class ProgramStartTest : public QObject {
    Q_OBJECT
private slots:
    void old_wide_data_is_narrowed_and_the_store_is_named();
};

void ProgramStartTest::old_wide_data_is_narrowed_and_the_store_is_named()
{
    test_environment().clear_data();
    const QString data = constants().DATA_DIR;
    put_with_mode(data + "/connections.json", "[]", 0644);
    put_with_mode(data + "/app_lock.disabled", "", 0666);
    put_with_mode(data + "/known_hosts", "", 0644);
    ::chmod(QFile::encodeName(data).constData(), 0755);
    put_with_mode(store_folder() + "/master.key", QByteArray(32, 'k'), 0644);
    ::chmod(QFile::encodeName(store_folder()).constData(), 0755);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(KESTRUNE_PROGRAM, QStringList());
    QVERIFY(program.waitForStarted(10000));

    // The lock is switched off, so the window opens and the program runs until it is ended.
    const QString named = keyring_run() ? "Saved secrets are kept in the desktop keyring (Secret Service)."
                                        : "Saved secrets are kept in encrypted files in " + store_folder()
                                              + ", as no desktop keyring can be used: ";
    QString log;
    const QDeadlineTimer deadline(60000);
    while (!log.contains(named) && !deadline.hasExpired() && program.state() == QProcess::Running) {
        program.waitForReadyRead(200);
        log += QString::fromLocal8Bit(program.readAllStandardError());
    }
    const bool private_now = [&] {
        const QDeadlineTimer settle(30000);
        while (!settle.hasExpired()) {
            if (mode_of(data) == 0700 && mode_of(data + "/connections.json") == 0600
                && (keyring_run() || mode_of(store_folder() + "/master.key") == 0600))
                return true;
            program.waitForFinished(100);
        }
        return false;
    }();
    program.terminate();
    program.waitForFinished(10000);
    log += QString::fromLocal8Bit(program.readAllStandardError());

    QVERIFY2(log.contains(named), qPrintable(log));
    QCOMPARE(log.count("Saved secrets are kept"), 1);
    QVERIFY(private_now);
    QCOMPARE(mode_of(data + "/app_lock.disabled"), 0600);
    QCOMPARE(mode_of(data + "/known_hosts"), 0600);
    if (keyring_run()) {
        // The stand-in's master key went into the keyring, and its folder with it.
        QVERIFY2(log.contains("Moved 0 saved credentials and the master key from " + store_folder()
                              + " into the desktop keyring."),
                 qPrintable(log));
        QVERIFY(!QFileInfo::exists(store_folder()));
    } else {
        QCOMPARE(mode_of(store_folder()), 0700);
    }
}

KESTRUNE_GUILESS_TEST_MAIN(ProgramStartTest)
#include "test_program_start.moc"
