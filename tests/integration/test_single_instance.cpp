/*
 * Starts the real program as child processes on the test X display and checks what a second start
 * on the same data folder does. When the first copy answers, the second exits with code 0, shows
 * no window and changes no file. When the first copy is frozen with SIGSTOP, the second shows
 * exactly one box. A copy killed mid-run leaves its lock file and server name behind, yet the next
 * start still opens. init gives every test cleared data with the app lock disabled, and cleanup
 * ends any child still running, so no copy outlives its test.
 */
#include "app/single_instance.h"
#include "common/constants.h"
#include "platform/data_protection.h"
#include "platform/temporary_names.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/x_display.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <signal.h>

#include <memory>

namespace {

const QString MAIN_WINDOW = "Tolvane Kestrune 2.0.0";

// Creates missing parent folders, then overwrites the file. A positive age_seconds moves the
// modification time that far into the past, so 3600 makes the file an hour old. A failed QVERIFY
// here returns from this helper only.
void put_file(const QString& path, const QByteArray& bytes, qint64 age_seconds = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // The bytes are flushed before the time is set, so the write still pending at close cannot
    // move the modification time back to now.
    file.flush();
    if (age_seconds > 0)
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-age_seconds),
                                 QFileDevice::FileModificationTime));
}

QString data_file(const QString& name) { return QDir(constants().DATA_DIR).filePath(name); }

QString standin_file(const QString& name)
{
    return test_environment().root() + "/xdg-data/kestrune-standin/" + name;
}

// Every file of the folders the program may write to, with its size and times, so that a start
// that touches nothing leaves this text as it was.
QStringList files_in_our_folders()
{
    QStringList files;
    // The folder holding the lock file is scanned as well, wherever lock_file_path puts it.
    const QString runtime = QFileInfo(SingleInstance::lock_file_path(constants().DATA_DIR)).absolutePath();
    for (const QString& folder : {test_environment().appdata(), test_environment().root() + "/xdg-data", runtime}) {
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            // The line holds path, size, modification time and metadata change time in
            // milliseconds, so a write, rename, chmod or new file all change the text.
            files << QString("%1 %2 %3 %4")
                         .arg(entry.filePath())
                         .arg(entry.size())
                         .arg(entry.lastModified().toMSecsSinceEpoch())
                         .arg(entry.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch());
        }
    }
    // QDirIterator gives no fixed order, so the list is sorted before two snapshots are compared.
    files.sort();
    return files;
}

}  // namespace

// The real program started twice on one data folder, on a real X server with a window manager:
// the second start hands over to the first and ends, whatever state the first is in.
class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void second_start_brings_the_running_copy_forward();
    void unanswering_copy_gets_one_information_box();
    void crashed_copy_never_blocks_a_start();

private:
    QProcess* start_program();
    // The window of the process with that title, once it shows; empty when it never does.
    QString wait_for_window(QProcess& program, const QString& title);
    // Closes the program through its window and waits for its normal end.
    void close_program(QProcess& program);

    XDisplay display_;
    // Owns every started process until cleanup; tests hold references into it, and those become
    // invalid once cleanup clears it.
    std::vector<std::unique_ptr<QProcess>> programs_;
};

void SingleInstanceTest::initTestCase()
{
    // start returns an empty text on success, otherwise the reason it failed.
    const QString failure = display_.start(true);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void SingleInstanceTest::init()
{
    test_environment().clear_data();
    // The lock switched off, so that the window opens without a PIN.
    put_file(data_file("app_lock.disabled"), "disabled");
}

void SingleInstanceTest::cleanup()
{
    // Skips children that already ended; each one still running is resumed, in case a test left it
    // stopped, then killed and given up to 10 s to end.
    for (const std::unique_ptr<QProcess>& program : programs_) {
        if (program->state() == QProcess::NotRunning)
            continue;
        ::kill(pid_t(program->processId()), SIGCONT);
        program->kill();
        program->waitForFinished(10000);
    }
    programs_.clear();
}

QProcess* SingleInstanceTest::start_program()
{
    // The process is stored before it starts, so cleanup finds it even if the start fails; its
    // environment points it at the test display.
    programs_.push_back(std::make_unique<QProcess>());
    QProcess* program = programs_.back().get();
    program->setProcessEnvironment(display_.environment());
    program->start(KESTRUNE_PROGRAM, QStringList());
    program->waitForStarted(10000);
    return program;
}

QString SingleInstanceTest::wait_for_window(QProcess& program, const QString& title)
{
    // Polls for up to 60 s but gives up as soon as the process ends; waitForFinished(100) serves
    // as a 100 ms pause that returns early on exit.
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && program.state() == QProcess::Running) {
        // Entries have the form title#id; the part after the first '#' is returned.
        for (const QString& entry : display_.visible_windows(program.processId())) {
            if (entry.section('#', 0, 0) == title)
                return entry.section('#', 1);
        }
        program.waitForFinished(100);
    }
    return QString();
}

void SingleInstanceTest::close_program(QProcess& program)
{
    // Asks the windows to close, then requires a normal exit with code 0 within 30 s.
    display_.close_windows(program.processId());
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void SingleInstanceTest::second_start_brings_the_running_copy_forward()
{
    // Temporaries that saves cut short left behind: the first start removes them.
    const QString left_known_hosts = "known_hosts" + platform::TEMPORARY_MARK + "Ab3dEf";
    // Names joined with platform::TEMPORARY_MARK and a suffix, as a cut-short save leaves them.
    const QString left_table = "credentials.table" + platform::TEMPORARY_MARK + "x1Y2z3";
    put_file(data_file(left_known_hosts), "left by a crash");
    // credentials.tmp holds properly protected content, so it is removed by its name and not for
    // being unreadable.
    const auto vault_copy =
        platform::data_protection().protect("{}", "Tolvane Kestrune encrypted credentials");
    QVERIFY2(vault_copy.ok(), qPrintable(vault_copy.error()));
    put_file(data_file("credentials.tmp"), vault_copy.value());
    put_file(data_file("known_hosts.bak"), "not ours");
    put_file(data_file("known_hosts.backup"), "not ours either");
    // This file sits in the xdg-data folder and is an hour old.
    put_file(standin_file(left_table), "an old copy of the table", 3600);

    QProcess& first = *start_program();
    const QString window = wait_for_window(first, MAIN_WINDOW);
    QVERIFY2(!window.isEmpty(), "the first start shows no window");
    QVERIFY(!QFile::exists(data_file(left_known_hosts)));
    QVERIFY(!QFile::exists(data_file("credentials.tmp")));
    QVERIFY(!QFile::exists(standin_file(left_table)));
    QVERIFY(QFile::exists(data_file("known_hosts.bak")));
    QVERIFY(QFile::exists(data_file("known_hosts.backup")));

    // Minimized, so bringing the window forward later shows the second start reached the first
    // copy.
    display_.xdotool({"windowminimize", "--sync", window});
    QVERIFY(display_.visible_windows(first.processId()).isEmpty());
    // A leftover made while the first copy runs: the second start must not touch it either.
    put_file(data_file("connections.json" + platform::TEMPORARY_MARK + "Zz9Yy8"), "[]");
    const QStringList files_before = files_in_our_folders();

    QProcess& second = *start_program();
    QSet<QString> seen;
    const QDeadlineTimer deadline(60000);
    // Collects the title of every window the second process shows, polling every 50 ms until it
    // exits or 60 s pass.
    while (second.state() == QProcess::Running && !deadline.hasExpired()) {
        for (const QString& entry : display_.visible_windows(second.processId()))
            seen << entry.section('#', 0, 0);
        second.waitForFinished(50);
    }
    QVERIFY2(second.state() == QProcess::NotRunning,
             qPrintable("the second start keeps running; windows seen: " + QStringList(seen.values()).join(", ")));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(seen, QSet<QString>());
    QCOMPARE(files_in_our_folders(), files_before);

    QCOMPARE(wait_for_window(first, MAIN_WINDOW), window);
    // The same window must become the active one within 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(display_.xdotool({"getactivewindow"}).trimmed(), window, 20000);
    close_program(first);
    // A normal close removes the lock file.
    QVERIFY(!QFile::exists(SingleInstance::lock_file_path(constants().DATA_DIR)));
}

void SingleInstanceTest::unanswering_copy_gets_one_information_box()
{
    QProcess& first = *start_program();
    QVERIFY2(!wait_for_window(first, MAIN_WINDOW).isEmpty(), "the first start shows no window");
    ::kill(pid_t(first.processId()), SIGSTOP);
    const QStringList files_before = files_in_our_folders();

    QProcess& second = *start_program();
    const QString box = wait_for_window(second, "Tolvane Kestrune");
    QVERIFY2(!box.isEmpty(), "the second start shows no box");
    // Exactly one visible window, the box itself.
    QCOMPARE(display_.visible_windows(second.processId()), QStringList{"Tolvane Kestrune#" + box});
    display_.xdotool({"windowactivate", "--sync", box});
    // Return dismisses the box, after which the second start must end with code 0.
    display_.xdotool({"key", "--clearmodifiers", "Return"});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(files_in_our_folders(), files_before);

    ::kill(pid_t(first.processId()), SIGCONT);
    close_program(first);
}

void SingleInstanceTest::crashed_copy_never_blocks_a_start()
{
    QProcess& crashed = *start_program();
    QVERIFY2(!wait_for_window(crashed, MAIN_WINDOW).isEmpty(), "the first start shows no window");
    // SIGKILL gives the program no chance to tidy up, so its lock file and server name stay
    // behind.
    crashed.kill();
    QVERIFY(crashed.waitForFinished(10000));
    QVERIFY(QFile::exists(SingleInstance::lock_file_path(constants().DATA_DIR)));
    QVERIFY(QFileInfo::exists(SingleInstance::server_name(constants().DATA_DIR)));

    QProcess& next = *start_program();
    QVERIFY2(!wait_for_window(next, MAIN_WINDOW).isEmpty(), "the start after a crash shows no window");
    // And it answers a later start in turn.
    QProcess& later = *start_program();
    QVERIFY(later.waitForFinished(30000));
    QCOMPARE(later.exitCode(), 0);
    close_program(next);
}

KESTRUNE_GUILESS_TEST_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
