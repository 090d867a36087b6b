/*
 * Tests the app lock commands of a shown main window by scripting the answers to its dialogs, then
 * checking the log of dialogs asked, whether the window was visible at each prompt, the stored PIN
 * hash, the lock-disabled marker, and the lock's enabled flag and idle timer. Each test sets up
 * the stored state with the support helpers before it builds the window, because the window
 * reports pin_enabled from that state as soon as it is constructed, as disable_app_lock checks.
 * init clears the data and begins a dialog script; cleanup ends it. Prompts are matched as
 * "kind[parent] title | text", where [none] marks prompts asked with no parent window and [main]
 * marks those asked over the window.
 */
#include "common/constants.h"
#include "lock/app_lock.h"
#include "secrets/pin_store.h"
#include "support/frame_parts.h"
#include "support/lock_test_support.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QPushButton>

// The lock commands of an open window: the Lock button, "Set/change app lock PIN" and
// "Disable app lock".
class AppLockCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Each test starts from empty data, so a hash or marker left by an earlier test cannot
        // change which prompt comes first.
        test_environment().clear_data();
        dialogs::script::begin();
        watch_prompts();
    }
    // QtTest runs cleanup after every test function, failed ones included, so each test's script
    // is ended before the next one begins.
    void cleanup() { dialogs::script::end(); }

    void lock_button_locks_until_right_pin();
    void lock_button_with_lock_off_data();
    void lock_button_with_lock_off();
    void lock_button_without_pin_creates_then_locks();
    void lock_button_giving_up_keeps_window_data();
    void lock_button_giving_up_keeps_window();
    void set_pin_data();
    void set_pin();
    void disable_app_lock_data();
    void disable_app_lock();
    void failed_disable_keeps_the_lock_on();
};

namespace {

// The unlock prompt and its warning carry [none] because the window is hidden while they are
// asked; every other prompt in this file is asked over the shown window.
const QString UNLOCK = "pin[none] Tolvane Kestrune | Application locked. Enter PIN:";
const QString WRONG_UNLOCK = "warning[none] Tolvane Kestrune | Incorrect PIN.";
const QString CREATE = "pin[main] Create app lock PIN | Create a PIN to lock this application:";
const QString CONFIRM = "pin[main] Confirm app lock PIN | Enter the PIN again:";
const QString CURRENT = "pin[main] App lock | Enter current PIN:";
const QString NEW_PIN = "pin[main] App lock | New PIN:";
const QString CONFIRM_NEW = "pin[main] App lock | Confirm new PIN:";
const QString ENABLED = "information[main] App lock | App lock is enabled.";
const QString WRONG = "warning[main] App lock | Incorrect PIN.";
const QString BLANK = "warning[main] App lock | PIN cannot be blank.";
const QString MISMATCH = "warning[main] App lock | The PINs do not match.";
// Expected when occupy_data_folder has run before the window was built, so saving the new hash
// fails.
const QString SAVE_FAILED =
    "critical[main] App lock | Could not save the lock PIN in Windows Credential Manager:\n{error}";
const QString ENABLE_NOW = "question[main] App lock | App lock is disabled. Enable it now?";
const QString DISABLE_CURRENT = "pin[main] Disable app lock | Enter current PIN:";
const QString DISABLE_QUESTION =
    "question[main] Disable app lock | Stop asking for a PIN at startup and disable automatic locking?";
const QString DISABLED = "information[main] App lock | App lock is disabled. You can enable it again from the menu.";
// The hash the store is expected to hold after a PIN of one blank is saved, as the "a single blank
// is a PIN" row of set_pin_data checks.
const QString SINGLE_BLANK_HASH = "36a9e7f1c95b82ffb99743e0c5c4ce95d83c9a430aac59f84ef3cbfab6145068";

// Adds "shown" or "hidden" to `states` for each dialog asked, in order.
void record_window_state(const MainWindow& window, QStringList& states)
{
    // The lambda captures window and states by reference, so both must outlive any later prompt;
    // each test keeps them as locals until it ends. Four prompts asked while the window is hidden
    // leave states as four "hidden" entries.
    watch_prompts([&](const dialogs::Request&) { states << (window.isVisible() ? "shown" : "hidden"); });
}

}  // namespace

// With a PIN stored, the Lock button hides the window and keeps asking: Cancel brings the prompt
// back instead of quitting. Trace: Cancel gives UNLOCK again, OTHER_PIN gives WRONG_UNLOCK, OK
// dismisses it, and PIN at the fourth prompt shows the window again with the idle timer running.
void AppLockCommandsTest::lock_button_locks_until_right_pin()
{
    QVERIFY(store_pin(PIN_HASH));
    MainWindow window;
    window.show();
    QStringList states;
    record_window_state(window, states);
    script_answers({"<cancel>", OTHER_PIN, "<ok>", PIN});
    // quits_application returning false shows that no answer, Cancel included, ended the program.
    QVERIFY(!quits_application([&window] { frame_button(window, "🔒 Lock")->click(); }));
    QCOMPARE(asked_so_far(&window), QStringList({UNLOCK, UNLOCK, WRONG_UNLOCK, UNLOCK}));
    QCOMPARE(states, QStringList({"hidden", "hidden", "hidden", "hidden"}));
    QVERIFY(window.isVisible());
    QVERIFY(window.app_lock().idle_timer()->isActive());
}

// With the lock switched off, Lock first asks whether to enable it. No leaves the hash and the
// marker as they were; Yes runs the new-PIN steps without asking for the current PIN and stores
// the new hash.
void AppLockCommandsTest::lock_button_with_lock_off_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("hash_after");
    QTest::addColumn<bool>("enabled_after");

    QTest::newRow("No changes nothing") << QStringList{"<no>"} << QStringList{ENABLE_NOW} << PIN_HASH << false;
    // The lock is off, so the hash left behind is not asked for.
    QTest::newRow("Yes sets a PIN") << QStringList{"<yes>", OTHER_PIN, OTHER_PIN, "<ok>"}
                                    << QStringList{ENABLE_NOW, NEW_PIN, CONFIRM_NEW, ENABLED} << OTHER_PIN_HASH
                                    << true;
}

void AppLockCommandsTest::lock_button_with_lock_off()
{
    QFETCH(QStringList, answers);
    QFETCH(QStringList, asked);
    QFETCH(QString, hash_after);
    QFETCH(bool, enabled_after);
    QVERIFY(store_pin(PIN_HASH));
    // The marker is written before the window is built, so the window starts with the lock off
    // even though a hash is stored.
    switch_lock_off();
    MainWindow window;
    window.show();
    QStringList states;
    record_window_state(window, states);
    script_answers(answers);
    // Clicked directly rather than through quits_application, because neither row locks the
    // window.
    frame_button(window, "🔒 Lock")->click();

    QCOMPARE(asked_so_far(&window), asked);
    // Neither row hides the window: enabling the lock from this question does not lock at once.
    QCOMPARE(states.count("hidden"), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(read_pin_hash(), std::optional<QString>(hash_after));
    QCOMPARE(is_lock_disabled(), !enabled_after);
    QCOMPARE(window.app_lock().pin_enabled(), enabled_after);
    QCOMPARE(window.app_lock().idle_timer()->isActive(), enabled_after);
}

// With no PIN stored, the Lock button first creates one over the shown window and then locks.
// Trace: OTHER_PIN answers CREATE and CONFIRM, PIN at the first UNLOCK is now wrong, OK dismisses
// WRONG_UNLOCK, and OTHER_PIN at the second UNLOCK lets the user back in.
void AppLockCommandsTest::lock_button_without_pin_creates_then_locks()
{
    MainWindow window;
    window.show();
    QStringList states;
    record_window_state(window, states);
    script_answers({OTHER_PIN, OTHER_PIN, PIN, "<ok>", OTHER_PIN});
    QVERIFY(!quits_application([&window] { frame_button(window, "🔒 Lock")->click(); }));

    // The new PIN locks at once and has to be typed to get back in.
    QCOMPARE(asked_so_far(&window), QStringList({CREATE, CONFIRM, UNLOCK, WRONG_UNLOCK, UNLOCK}));
    // CREATE and CONFIRM come while the window is still shown; the three unlock prompts come after
    // it has been hidden.
    QCOMPARE(states, QStringList({"shown", "shown", "hidden", "hidden", "hidden"}));
    QVERIFY(window.isVisible());
    QCOMPARE(read_pin_hash(), std::optional<QString>(OTHER_PIN_HASH));
    QVERIFY(window.app_lock().pin_enabled());
    QVERIFY(window.app_lock().idle_timer()->isActive());
}

// Each way of not finishing the new PIN from the Lock button. The window stays shown, the lock
// stays off and the program does not quit, unlike the same failures at start-up.
void AppLockCommandsTest::lock_button_giving_up_keeps_window_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("data_folder_occupied");
    QTest::addColumn<QStringList>("asked");

    QTest::newRow("cancel") << QStringList{"<cancel>"} << false << QStringList{CREATE};
    // An empty PIN is refused with a warning, and the command ends there instead of asking again.
    QTest::newRow("empty PIN") << QStringList{"", "<ok>"} << false
                               << QStringList{CREATE, "warning[main] App lock | PIN cannot be blank."};
    QTest::newRow("cancel the repetition") << QStringList{PIN, "<cancel>"} << false << QStringList{CREATE, CONFIRM};
    QTest::newRow("different repetition") << QStringList{PIN, OTHER_PIN, "<ok>"} << false
                                          << QStringList{CREATE, CONFIRM, MISMATCH};
    // The occupied data folder makes saving the hash fail, which brings SAVE_FAILED after both
    // entries matched.
    QTest::newRow("failed save") << QStringList{PIN, PIN, "<ok>"} << true
                                 << QStringList{CREATE, CONFIRM, SAVE_FAILED};
}

void AppLockCommandsTest::lock_button_giving_up_keeps_window()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, data_folder_occupied);
    QFETCH(QStringList, asked);
    // Done before the window is built, so the failure is already in place when the PIN is saved.
    if (data_folder_occupied)
        occupy_data_folder();
    MainWindow window;
    window.show();
    QStringList states;
    record_window_state(window, states);
    script_answers(answers);
    QVERIFY(!quits_application([&window] { frame_button(window, "🔒 Lock")->click(); }));
    QCOMPARE(asked_so_far(&window), asked);
    QCOMPARE(states.count("hidden"), 0);
    QVERIFY(window.isVisible());
    QVERIFY(!window.app_lock().pin_enabled());
    QVERIFY(!window.app_lock().idle_timer()->isActive());
}

// set_pin is called directly and never locks the window. The rows cover a first PIN, a change that
// asks for the current PIN first, a change with the lock switched off that skips the current PIN,
// and each way of giving up.
void AppLockCommandsTest::set_pin_data()
{
    QTest::addColumn<bool>("pin_stored");
    QTest::addColumn<bool>("lock_off");
    QTest::addColumn<bool>("data_folder_occupied");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("hash_after");  // empty: none stored

    QTest::newRow("first PIN") << false << false << false << QStringList{OTHER_PIN, OTHER_PIN, "<ok>"}
                               << QStringList{NEW_PIN, CONFIRM_NEW, ENABLED} << OTHER_PIN_HASH;
    QTest::newRow("change: current PIN first") << true << false << false << QStringList{PIN, OTHER_PIN, OTHER_PIN, "<ok>"}
                                               << QStringList{CURRENT, NEW_PIN, CONFIRM_NEW, ENABLED} << OTHER_PIN_HASH;
    // A wrong current PIN ends the command after the warning, and the stored hash stays PIN_HASH.
    QTest::newRow("wrong current PIN") << true << false << false << QStringList{OTHER_PIN, "<ok>"}
                                       << QStringList{CURRENT, WRONG} << PIN_HASH;
    QTest::newRow("cancel the current PIN") << true << false << false << QStringList{"<cancel>"}
                                            << QStringList{CURRENT} << PIN_HASH;
    QTest::newRow("lock off: no current PIN") << true << true << false << QStringList{OTHER_PIN, OTHER_PIN, "<ok>"}
                                              << QStringList{NEW_PIN, CONFIRM_NEW, ENABLED} << OTHER_PIN_HASH;
    QTest::newRow("cancel the new PIN") << false << false << false << QStringList{"<cancel>"}
                                        << QStringList{NEW_PIN} << QString();
    QTest::newRow("empty PIN") << false << false << false << QStringList{"", "<ok>"} << QStringList{NEW_PIN, BLANK}
                               << QString();
    QTest::newRow("cancel the repetition") << false << false << false << QStringList{PIN, "<cancel>"}
                                           << QStringList{NEW_PIN, CONFIRM_NEW} << QString();
    QTest::newRow("different repetition") << false << false << false << QStringList{PIN, OTHER_PIN, "<ok>"}
                                          << QStringList{NEW_PIN, CONFIRM_NEW, MISMATCH} << QString();
    // A PIN of one blank is not treated as empty, so it brings ENABLED instead of the BLANK
    // warning.
    QTest::newRow("a single blank is a PIN") << false << false << false << QStringList{" ", " ", "<ok>"}
                                             << QStringList{NEW_PIN, CONFIRM_NEW, ENABLED} << SINGLE_BLANK_HASH;
    QTest::newRow("failed save") << false << false << true << QStringList{PIN, PIN, "<ok>"}
                                 << QStringList{NEW_PIN, CONFIRM_NEW, SAVE_FAILED} << QString();
}

void AppLockCommandsTest::set_pin()
{
    QFETCH(bool, pin_stored);
    QFETCH(bool, lock_off);
    QFETCH(bool, data_folder_occupied);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, asked);
    QFETCH(QString, hash_after);
    if (pin_stored)
        QVERIFY(store_pin(PIN_HASH));
    if (lock_off)
        switch_lock_off();
    if (data_folder_occupied)
        occupy_data_folder();
    MainWindow window;
    window.show();
    // Read before set_pin so the checks below can tell a change made by the command from the state
    // the window started in.
    const bool enabled_before = window.app_lock().pin_enabled();
    QStringList states;
    record_window_state(window, states);
    script_answers(answers);
    window.app_lock().set_pin();

    QCOMPARE(asked_so_far(&window), asked);
    QCOMPARE(states.count("hidden"), 0);
    QVERIFY(window.isVisible());
    // Only a saved PIN reaches the ENABLED message, so its presence in the expected list tells
    // whether this row saved.
    const bool saved = asked.contains(ENABLED);
    QCOMPARE(read_pin_hash().value_or(QString()), hash_after);
    // A new PIN switches the lock on again; anything else leaves it as it was.
    QCOMPARE(window.app_lock().pin_enabled(), saved || enabled_before);
    // Saving a PIN removes the disabled marker; every other row leaves the marker as the row set
    // it up.
    QCOMPARE(is_lock_disabled(), lock_off && !saved);
    // In every row the idle timer runs exactly when the lock is enabled.
    QCOMPARE(window.app_lock().idle_timer()->isActive(), window.app_lock().pin_enabled());
    if (saved)
        QCOMPARE(window.app_lock().idle_timer()->interval(), 900000);
}

// disable_app_lock asks for the current PIN only when a hash is stored, then asks for
// confirmation. Switching off writes the marker and removes the hash; a wrong PIN, Cancel or No
// leave both unchanged.
void AppLockCommandsTest::disable_app_lock_data()
{
    QTest::addColumn<bool>("pin_stored");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("switched_off");

    QTest::newRow("right PIN and Yes") << true << QStringList{PIN, "<yes>", "<ok>"}
                                       << QStringList{DISABLE_CURRENT, DISABLE_QUESTION, DISABLED} << true;
    QTest::newRow("wrong PIN") << true << QStringList{OTHER_PIN, "<ok>"} << QStringList{DISABLE_CURRENT, WRONG} << false;
    QTest::newRow("cancel") << true << QStringList{"<cancel>"} << QStringList{DISABLE_CURRENT} << false;
    QTest::newRow("No") << true << QStringList{PIN, "<no>"} << QStringList{DISABLE_CURRENT, DISABLE_QUESTION}
                        << false;
    QTest::newRow("no PIN stored") << false << QStringList{"<yes>", "<ok>"} << QStringList{DISABLE_QUESTION, DISABLED}
                                   << true;
}

void AppLockCommandsTest::disable_app_lock()
{
    QFETCH(bool, pin_stored);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, asked);
    QFETCH(bool, switched_off);
    if (pin_stored)
        QVERIFY(store_pin(PIN_HASH));
    MainWindow window;
    window.show();
    // Right after construction the lock is enabled exactly when a hash is stored.
    QCOMPARE(window.app_lock().pin_enabled(), pin_stored);
    script_answers(answers);
    window.app_lock().disable_app_lock();

    QCOMPARE(asked_so_far(&window), asked);
    QVERIFY(window.isVisible());
    QCOMPARE(is_lock_disabled(), switched_off);
    // A stored hash remains only when the lock was not switched off.
    QCOMPARE(read_pin_hash().has_value(), pin_stored && !switched_off);
    QCOMPARE(window.app_lock().pin_enabled(), pin_stored && !switched_off);
    QCOMPARE(window.app_lock().idle_timer()->isActive(), window.app_lock().pin_enabled());
}

// The current PIN and Yes are given, but the marker cannot be written, so a critical message is
// shown and the lock and its idle timer stay on.
void AppLockCommandsTest::failed_disable_keeps_the_lock_on()
{
    QVERIFY(store_pin(PIN_HASH));
    // The window is built before the folder is made, so it starts with the lock on; only writing
    // the marker inside disable_app_lock then fails.
    MainWindow window;
    window.show();
    // A folder in the marker's place: the marker cannot be written.
    QVERIFY(QDir().mkpath(constants().LOCK_DISABLED_FILE));
    script_answers({PIN, "<yes>", "<ok>"});
    window.app_lock().disable_app_lock();

    QCOMPARE(asked_so_far(&window),
             QStringList({DISABLE_CURRENT, DISABLE_QUESTION,
                          "critical[main] App lock | Could not disable app lock:\n{error}"}));
    // The hash is gone already, but the lock stays on until the user decides again.
    QCOMPARE(read_pin_hash(), std::optional<QString>());
    QVERIFY(window.app_lock().pin_enabled());
    QVERIFY(window.app_lock().idle_timer()->isActive());
}

KESTRUNE_TEST_MAIN(AppLockCommandsTest)
#include "test_app_lock_commands.moc"
