/*
 * Tests the app lock as lock_app(true) meets it on a window that has never been shown, which is
 * how the program starts. Giving up on a first PIN quits the application without ever showing the
 * window. A right or newly created PIN shows the window once, counted by ShowCounter, and starts
 * the idle timer. A PIN file the store cannot read leads to a Retry-or-Quit question at start-up,
 * and the set and disable commands leave such a file alone. The helpers write such a file, read
 * the PIN file raw, shorten the unreadable-PIN messages to their fixed parts, and collect the
 * entries of the app menu.
 */
#include "common/constants.h"
#include "lock/app_lock.h"
#include "secrets/pin_store.h"
#include "support/lock_test_support.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

// The lock as the program meets it at start-up: before the window has ever been shown.
class AppLockStartupTest : public QObject {
    Q_OBJECT
private slots:
    // Unlike the command tests, init installs no prompt watcher; each test sets up its own, some
    // with a callback that inspects the window.
    void init()
    {
        test_environment().clear_data();
        dialogs::script::begin();
    }
    void cleanup() { dialogs::script::end(); }

    void first_start_giving_up_quits_data();
    void first_start_giving_up_quits();
    void first_start_creates_pin_and_opens();
    void stored_pin_asks_until_right();
    void lock_switched_off_opens_at_once();
    void disable_then_set_pin_across_starts();
    void unreadable_pin_offers_retry_or_quit_data();
    void unreadable_pin_offers_retry_or_quit();
    void unreadable_pin_is_never_replaced_data();
    void unreadable_pin_is_never_replaced();
};

namespace {

const QString CREATE = "pin[none] Create app lock PIN | Create a PIN to lock this application:";
const QString CONFIRM = "pin[none] Confirm app lock PIN | Enter the PIN again:";
const QString UNLOCK = "pin[none] Tolvane Kestrune | Application locked. Enter PIN:";
const QString WRONG = "warning[none] Tolvane Kestrune | Incorrect PIN.";

// A PIN file that the data protection cannot open, as when its key is in a keyring that does
// not answer; nothing in Credential Manager.
const QByteArray UNREADABLE_PIN_FILE = "sealed by a key this process cannot reach";

// Creates the data folder first so opening the file for writing cannot fail for lack of it. The
// full length of the write is checked, because a short write would leave different bytes.
void put_unreadable_pin()
{
    QVERIFY(QDir().mkpath(constants().DATA_DIR));
    QFile file(constants().PIN_FILE);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(UNREADABLE_PIN_FILE), UNREADABLE_PIN_FILE.size());
}

QByteArray pin_file_content()
{
    QFile file(constants().PIN_FILE);
    // A PIN file that cannot be opened reads as an empty array, which never equals
    // UNREADABLE_PIN_FILE, so a removed file fails the checks that use it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The asked dialogs, the text of those about the unreadable PIN cut to its first line and its
// last, since the reason between them is the store's own.
QStringList asked_in_short(const QWidget* window)
{
    QStringList lines = asked_so_far(window);
    for (QString& line : lines) {
        const QStringList parts = line.split('\n');
        // Example: "…cannot be read now:\n<reason>\nStart the desktop keyring…" has three parts
        // and becomes the first part, " … " and the last part, dropping every middle line however
        // many the reason takes. Messages of one or two lines are kept whole.
        if (parts.size() > 2 && parts.first().contains("cannot be read now:"))
            line = parts.first() + " … " + parts.last();
    }
    return lines;
}

// The start-up Retry-or-Quit question as asked_in_short shortens it.
const QString RETRY_OR_QUIT = "retry-or-quit[none] Tolvane Kestrune | An app lock PIN is saved, but it "
                              "cannot be read now: … Start the desktop keyring and choose Retry, or Quit.";

QStringList menu_entries(MainWindow& window)
{
    QStringList entries;
    // The zero-delay timer fires only once an event loop runs, so entries is filled only if
    // app_menu runs one while its menu is the active popup. Closing the menu lets app_menu return;
    // with no active popup the callback leaves entries empty.
    QTimer::singleShot(0, [&entries] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            entries << action->text();
        menu->close();
    });
    window.app_menu();
    return entries;
}

}  // namespace

// Each way of not finishing the first PIN at start-up. The prompts carry [none] because no window
// is shown. In "different repetition" the repeat has a trailing blank added, which counts as a
// different PIN.
void AppLockStartupTest::first_start_giving_up_quits_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("data_folder_occupied");
    QTest::addColumn<QStringList>("asked");

    QTest::newRow("cancel") << QStringList{"<cancel>"} << false << QStringList{CREATE};
    QTest::newRow("empty PIN") << QStringList{"", "<ok>"} << false
                               << QStringList{CREATE, "warning[none] App lock | PIN cannot be blank."};
    QTest::newRow("cancel the repetition") << QStringList{PIN, "<cancel>"} << false
                                           << QStringList{CREATE, CONFIRM};
    QTest::newRow("different repetition")
        << QStringList{PIN, PIN + " ", "<ok>"} << false
        << QStringList{CREATE, CONFIRM, "warning[none] App lock | The PINs do not match."};
    QTest::newRow("failed save")
        << QStringList{PIN, PIN, "<ok>"} << true
        << QStringList{CREATE, CONFIRM,
                       "critical[none] App lock | Could not save the lock PIN in Windows Credential Manager:\n{error}"};
}

void AppLockStartupTest::first_start_giving_up_quits()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, data_folder_occupied);
    QFETCH(QStringList, asked);
    if (data_folder_occupied)
        occupy_data_folder();

    MainWindow window;
    ShowCounter shown(&window);
    script_answers(answers);
    watch_prompts();
    // quits_application returning true shows that each row ends the program instead of returning
    // to a window.
    QVERIFY(quits_application([&window] { window.app_lock().lock_app(true); }));
    QCOMPARE(asked_so_far(&window), asked);
    // Zero shows: the program quits before the window is ever shown.
    QCOMPARE(shown.shows(), 0);
    QVERIFY(!window.isVisible());
    QVERIFY(!window.app_lock().pin_enabled());
    QVERIFY(!window.app_lock().idle_timer()->isActive());
}

// Creating the first PIN at start-up opens the window without asking for the new PIN again.
void AppLockStartupTest::first_start_creates_pin_and_opens()
{
    MainWindow window;
    QVERIFY(!window.app_lock().pin_enabled());
    QVERIFY(!window.app_lock().idle_timer()->isActive());
    int prompts_while_hidden = 0;
    script_answers({PIN, PIN});
    // Adds 1 for each prompt asked while the window is hidden; CREATE and CONFIRM both come before
    // it is shown, so the count ends at 2.
    watch_prompts([&](const dialogs::Request&) { prompts_while_hidden += !window.isVisible(); });
    QVERIFY(!quits_application([&window] { window.app_lock().lock_app(true); }));

    // The new PIN is not asked for again: the window opens at once.
    QCOMPARE(asked_so_far(&window), QStringList({CREATE, CONFIRM}));
    QCOMPARE(prompts_while_hidden, 2);
    QVERIFY(window.isVisible());
    QCOMPARE(read_pin_hash(), std::optional<QString>(PIN_HASH));
    QVERIFY(window.app_lock().pin_enabled());
    QVERIFY(window.app_lock().idle_timer()->isActive());
    // Once the window opens, the idle timer runs at an interval of 900000 ms.
    QCOMPARE(window.app_lock().idle_timer()->interval(), 900000);
}

// With a PIN stored, Cancel at start-up does not quit; the prompt simply comes back. Trace of the
// nine prompts: two Cancels give two UNLOCKs; "1111", the empty text and PIN with a blank each
// give UNLOCK then WRONG, dismissed by OK; PIN at the ninth prompt opens the window.
void AppLockStartupTest::stored_pin_asks_until_right()
{
    QVERIFY(store_pin(PIN_HASH));
    MainWindow window;
    ShowCounter shown(&window);
    QVERIFY(window.app_lock().pin_enabled());
    // The timer runs right after construction, but the checks below show it is stopped while every
    // unlock prompt is asked.
    QVERIFY(window.app_lock().idle_timer()->isActive());

    QStringList seen;
    watch_prompts([&](const dialogs::Request&) {
        seen << QString("window %1, timer %2")
                    .arg(window.isVisible() ? "shown" : "hidden", window.app_lock().idle_timer()->isActive() ? "on" : "off");
    });
    // An empty text and a PIN with a blank added are wrong PINs like any other.
    script_answers({"<cancel>", "<cancel>", "1111", "<ok>", "", "<ok>", PIN + " ", "<ok>", PIN});
    QVERIFY(!quits_application([&window] { window.app_lock().lock_app(true); }));

    QCOMPARE(asked_so_far(&window),
             QStringList({UNLOCK, UNLOCK, UNLOCK, WRONG, UNLOCK, WRONG, UNLOCK, WRONG, UNLOCK}));
    QCOMPARE(seen.size(), 9);
    QCOMPARE(seen.count("window hidden, timer off"), 9);
    // The window is shown once, after the right PIN, and never between wrong ones.
    QCOMPARE(shown.shows(), 1);
    QVERIFY(window.isVisible());
    QVERIFY(window.app_lock().idle_timer()->isActive());
    QCOMPARE(window.app_lock().idle_timer()->interval(), 900000);
    QCOMPARE(read_pin_hash(), std::optional<QString>(PIN_HASH));
}

// While the marker exists, lock_app asks nothing and shows the window, and the app menu then has
// no "Disable app lock" entry.
void AppLockStartupTest::lock_switched_off_opens_at_once()
{
    // A hash left behind does not lock while the marker exists.
    QVERIFY(store_pin(PIN_HASH));
    switch_lock_off();
    MainWindow window;
    QVERIFY(!window.app_lock().pin_enabled());
    QVERIFY(!window.app_lock().idle_timer()->isActive());
    watch_prompts();
    QVERIFY(!quits_application([&window] { window.app_lock().lock_app(true); }));
    QCOMPARE(asked_so_far(&window), QStringList());
    QVERIFY(window.isVisible());
    QVERIFY(!window.app_lock().pin_enabled());
    QVERIFY(!window.app_lock().idle_timer()->isActive());
    QVERIFY(!menu_entries(window).contains("Disable app lock"));
}

// Three windows in turn act as three starts sharing the stored data. The first disables the lock,
// the second starts without a prompt and sets a new PIN, and the third asks for that new PIN.
void AppLockStartupTest::disable_then_set_pin_across_starts()
{
    QVERIFY(store_pin(PIN_HASH));
    watch_prompts();
    {
        MainWindow first;
        // With a PIN stored, the menu offers "Disable app lock"; after disabling, the same
        // window's menu no longer does.
        QVERIFY(menu_entries(first).contains("Disable app lock"));
        script_answers({PIN, "<yes>", "<ok>"});
        first.app_lock().disable_app_lock();
        QVERIFY(!menu_entries(first).contains("Disable app lock"));
    }
    {
        // Each later window gets a freshly begun script and a new watcher before it is built.
        dialogs::script::begin();
        watch_prompts();
        MainWindow second;
        QVERIFY(!quits_application([&second] { second.app_lock().lock_app(true); }));
        QCOMPARE(asked_so_far(&second), QStringList());
        QVERIFY(second.isVisible());
        script_answers({OTHER_PIN, OTHER_PIN, "<ok>"});
        // The lock was disabled and its hash removed, so set_pin asks no current PIN, only the new
        // one twice.
        second.app_lock().set_pin();
        QCOMPARE(asked_so_far(&second),
                 QStringList({"pin[main] App lock | New PIN:", "pin[main] App lock | Confirm new PIN:",
                              "information[main] App lock | App lock is enabled."}));
        // Setting a PIN does not lock the open window.
        QVERIFY(second.isVisible());
    }
    dialogs::script::begin();
    watch_prompts();
    MainWindow third;
    ShowCounter shown(&third);
    QVERIFY(third.app_lock().pin_enabled());
    // PIN is now wrong because the second window stored OTHER_PIN; only OTHER_PIN at the second
    // UNLOCK opens the third window.
    script_answers({PIN, "<ok>", OTHER_PIN});
    QVERIFY(!quits_application([&third] { third.app_lock().lock_app(true); }));
    QCOMPARE(asked_so_far(&third), QStringList({UNLOCK, WRONG, UNLOCK}));
    QCOMPARE(shown.shows(), 1);
}

// No answers Quit and Yes answers Retry, and each Retry against a file that is still unreadable
// brings the question back. In the last row a readable hash is stored as the second question is
// asked, so the Yes given to it reads the PIN and the normal unlock prompts follow.
void AppLockStartupTest::unreadable_pin_offers_retry_or_quit_data()
{
    QTest::addColumn<QStringList>("answers");
    // At which Retry/Quit question (counted from 1) the PIN becomes readable; 0 for never.
    QTest::addColumn<int>("readable_at");
    QTest::addColumn<bool>("quits");
    QTest::addColumn<QStringList>("asked");

    QTest::newRow("quit") << QStringList{"<no>"} << 0 << true << QStringList{RETRY_OR_QUIT};
    QTest::newRow("retry while still unreadable, then quit")
        << QStringList{"<yes>", "<yes>", "<no>"} << 0 << true
        << QStringList{RETRY_OR_QUIT, RETRY_OR_QUIT, RETRY_OR_QUIT};
    QTest::newRow("retry once the PIN reads") << QStringList{"<yes>", "<yes>", OTHER_PIN, "<ok>", PIN}
                                              << 2 << false
                                              << QStringList{RETRY_OR_QUIT, RETRY_OR_QUIT, UNLOCK, WRONG, UNLOCK};
}

void AppLockStartupTest::unreadable_pin_offers_retry_or_quit()
{
    QFETCH(QStringList, answers);
    QFETCH(int, readable_at);
    QFETCH(bool, quits);
    QFETCH(QStringList, asked);
    put_unreadable_pin();
    MainWindow window;
    ShowCounter shown(&window);
    // A PIN that cannot be read still locks: the idle time runs.
    QVERIFY(window.app_lock().pin_enabled());

    // The hash is stored while question number readable_at is being asked, so the Retry that
    // answers that question finds a readable PIN.
    int retry_questions = 0;
    bool shown_while_asked = false;
    script_answers(answers);
    watch_prompts([&](const dialogs::Request& request) {
        // Any prompt asked while the window is visible sets the flag. None may, because the window
        // stays hidden until it is unlocked or the program quits.
        shown_while_asked |= window.isVisible();
        if (request.kind == dialogs::Kind::RetryOrQuit && ++retry_questions == readable_at)
            QVERIFY(store_pin(PIN_HASH));
    });
    QCOMPARE(quits_application([&window] { window.app_lock().lock_app(true); }), quits);

    QCOMPARE(asked_in_short(&window), asked);
    QVERIFY(!shown_while_asked);
    QCOMPARE(window.isVisible(), !quits);
    QCOMPARE(shown.shows(), quits ? 0 : 1);
    // No new PIN was asked for, and the one saved is the same.
    if (readable_at == 0)
        QCOMPARE(pin_file_content(), UNREADABLE_PIN_FILE);
    else
        QCOMPARE(read_pin_hash(), std::optional<QString>(PIN_HASH));
}

// With an unreadable PIN, both commands only warn. No PIN is asked, the file keeps its bytes, no
// marker is written and the lock stays enabled.
void AppLockStartupTest::unreadable_pin_is_never_replaced_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("told");
    QTest::newRow("set PIN") << "set" << "warning[main] App lock | An app lock PIN is saved, but it cannot "
                                         "be read now: … The app lock stays as it is until the PIN can be read.";
    QTest::newRow("disable") << "disable" << "warning[main] Disable app lock | An app lock PIN is saved, but it "
                                             "cannot be read now: … The app lock stays as it is until the PIN "
                                             "can be read.";
}

void AppLockStartupTest::unreadable_pin_is_never_replaced()
{
    QFETCH(QString, command);
    QFETCH(QString, told);
    put_unreadable_pin();
    MainWindow window;
    watch_prompts();
    script_answers({"<ok>"});
    if (command == "set")
        window.app_lock().set_pin();
    else
        window.app_lock().disable_app_lock();
    QCOMPARE(asked_in_short(&window), QStringList{told});
    QCOMPARE(pin_file_content(), UNREADABLE_PIN_FILE);
    // Disabling would write this marker, so its absence shows the disable command stopped at the
    // warning.
    QVERIFY(!QFileInfo::exists(constants().LOCK_DISABLED_FILE));
    QVERIFY(window.app_lock().pin_enabled());
}

KESTRUNE_TEST_MAIN(AppLockStartupTest)
#include "test_app_lock_startup.moc"
