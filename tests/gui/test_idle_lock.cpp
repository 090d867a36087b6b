/*
 * Drives the application lock's idle timer with Qt's test framework. Each slot stores a PIN or
 * leaves it out, builds a window with an AppLock, and then sends synthetic input or fires the
 * timer. It then checks the timer's state and the prompts that were asked. init clears stored data
 * and begins a dialog script before every slot, and cleanup ends it, so no scripted answer carries
 * over. script_answers queues answers, asked_so_far reads the prompts back, and watch_prompts runs
 * code while each prompt is open.
 */
#include "lock/activity_filter.h"
#include "lock/app_lock.h"
#include "secrets/pin_store.h"
#include "support/lock_test_support.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

// The idle lock: input anywhere in the application starts the 15 minutes over, the time-out
// locks, and nothing of the application stays readable while it is locked.
class IdleLockTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        test_environment().clear_data();
        dialogs::script::begin();
        watch_prompts();
    }
    void cleanup() { dialogs::script::end(); }

    void construction_starts_idle_time_when_pin_active_data();
    void construction_starts_idle_time_when_pin_active();
    void input_anywhere_restarts_idle_time_data();
    void input_anywhere_restarts_idle_time();
    void time_out_locks_and_unlock_restarts_idle_time();
    void other_windows_hidden_while_locked();
};

namespace {

// Expected record of one unlock prompt as asked_so_far lists it; the time-out test expects it
// twice, around an incorrect-PIN warning.
const QString UNLOCK = "pin[none] Tolvane Kestrune | Application locked. Enter PIN:";

// Delivers one event of `type` to `target` the way the application delivers user input.
void deliver(QWidget* target, QEvent::Type type)
{
    // Every pointer event lands at (5, 5) in the target's own coordinates, inside even a small
    // widget.
    const QPointF at(5, 5);
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // The key event carries the text "a", as a typed letter would.
        QKeyEvent key(type, Qt::Key_A, Qt::NoModifier, "a");
        QApplication::sendEvent(target, &key);
        break;
    }
    case QEvent::MouseMove: {
        QMouseEvent mouse(type, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &mouse);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        QMouseEvent mouse(type, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &mouse);
        break;
    }
    case QEvent::Wheel: {
        // An angle delta of 120 is one wheel notch upward; the pixel delta stays empty.
        QWheelEvent wheel(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(target, &wheel);
        break;
    }
    // Any other type, such as Enter in the input test, goes out as a bare QEvent with no position
    // or key.
    default: {
        QEvent plain(type);
        QApplication::sendEvent(target, &plain);
        break;
    }
    }
}

}  // namespace

// The lock is enabled only when a PIN is stored and the lock is not switched off; the four rows
// are the four combinations of those two inputs.
void IdleLockTest::construction_starts_idle_time_when_pin_active_data()
{
    QTest::addColumn<bool>("pin_stored");
    QTest::addColumn<bool>("lock_off");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("no PIN") << false << false << false;
    QTest::newRow("PIN stored") << true << false << true;
    QTest::newRow("PIN stored, lock switched off") << true << true << false;
    QTest::newRow("lock switched off") << false << true << false;
}

void IdleLockTest::construction_starts_idle_time_when_pin_active()
{
    QFETCH(bool, pin_stored);
    QFETCH(bool, lock_off);
    QFETCH(bool, enabled);
    if (pin_stored)
        QVERIFY(store_pin(PIN_HASH));
    if (lock_off)
        switch_lock_off();
    QWidget window;
    QListWidget list(&window);
    // Held in a unique_ptr so the test can destroy the lock before the window and then look at the
    // filter.
    auto lock = std::make_unique<AppLock>(&window);
    QCOMPARE(lock->pin_enabled(), enabled);
    // Single-shot in every row, so one time-out fires once and does not repeat.
    QVERIFY(lock->idle_timer()->isSingleShot());
    QCOMPARE(lock->idle_timer()->isActive(), enabled);
    // 900000 ms is 15 × 60 × 1000, the full 15 minutes.
    if (enabled)
        QCOMPARE(lock->idle_timer()->interval(), 900000);
    // Input while the lock is not active never starts the timer.
    deliver(&list, QEvent::KeyPress);
    QCOMPARE(lock->idle_timer()->isActive(), enabled);
    // The application-wide filter goes with the lock.
    const QPointer<ActivityFilter> filter = lock->activity();
    // The QPointer turns null when the ActivityFilter is destroyed, so the check below proves that
    // destroying the lock took its filter with it.
    lock.reset();
    QVERIFY(!filter);
}

// Presses, moves and wheel turns count as activity in either window; releases and Enter do not, so
// the last three rows expect the shortened run to survive.
void IdleLockTest::input_anywhere_restarts_idle_time_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("in_other_window");
    QTest::addColumn<bool>("restarts");

    QTest::newRow("mouse move over the list") << int(QEvent::MouseMove) << false << true;
    QTest::newRow("mouse move over another window") << int(QEvent::MouseMove) << true << true;
    QTest::newRow("key press in another window") << int(QEvent::KeyPress) << true << true;
    QTest::newRow("mouse button press") << int(QEvent::MouseButtonPress) << false << true;
    QTest::newRow("wheel") << int(QEvent::Wheel) << true << true;
    QTest::newRow("key release") << int(QEvent::KeyRelease) << false << false;
    QTest::newRow("mouse button release") << int(QEvent::MouseButtonRelease) << false << false;
    QTest::newRow("enter") << int(QEvent::Enter) << true << false;
}

void IdleLockTest::input_anywhere_restarts_idle_time()
{
    QFETCH(int, type);
    QFETCH(bool, in_other_window);
    QFETCH(bool, restarts);
    QVERIFY(store_pin(PIN_HASH));
    QWidget window;
    QListWidget list(&window);
    AppLock lock(&window);
    window.show();
    QWidget other;
    other.show();
    // Almost run out: a restart brings the full 15 minutes back.
    lock.idle_timer()->start(60000);
    // The static_cast gives both branches of the conditional the same QWidget* type.
    deliver(in_other_window ? &other : static_cast<QWidget*>(&list), QEvent::Type(type));
    QVERIFY(lock.idle_timer()->isActive());
    // A restart sets the interval back to 900000; without one the 60000 ms start stays. A
    // remaining time above 600000 can only come from a restart, since the shortened run began with
    // at most 60000 left.
    QCOMPARE(lock.idle_timer()->interval(), restarts ? 900000 : 60000);
    QCOMPARE(lock.idle_timer()->remainingTime() > 600000, restarts);
}

void IdleLockTest::time_out_locks_and_unlock_restarts_idle_time()
{
    QVERIFY(store_pin(PIN_HASH));
    QWidget window;
    QListWidget list(&window);
    AppLock lock(&window);
    window.show();
    QStringList seen;
    bool timed_out_again = false;
    // Runs once per prompt shown, three times here: unlock, warning, unlock again.
    watch_prompts([&](const dialogs::Request&) {
        // Typing into the prompt, and a time-out coming due meanwhile, change nothing.
        deliver(&list, QEvent::KeyPress);
        // Read right after the key press; "on" here would mean input during a prompt restarted the
        // timer.
        const bool timer_stopped = !lock.idle_timer()->isActive();
        if (!timed_out_again) {
            timed_out_again = true;
            // Fires timeout by hand during the first prompt only; the expected prompt list shows
            // this second time-out while locked adds no prompt of its own.
            QVERIFY(QMetaObject::invokeMethod(lock.idle_timer(), "timeout"));
        }
        seen << QString("window %1, timer %2")
                    .arg(window.isVisible() ? "shown" : "hidden", timer_stopped ? "off" : "on");
    });
    // A wrong PIN, then acknowledging the warning, then the right PIN, in the order the prompts
    // appear.
    script_answers({OTHER_PIN, "<ok>", PIN});
    // The time-out, shortened: nobody waits 15 minutes.
    lock.idle_timer()->start(10);
    // Spins the event loop until all three answers are used, which needs the 10 ms time-out to
    // fire and the whole prompt sequence to end.
    QTRY_COMPARE(dialogs::script::pending(), 0);

    QCOMPARE(asked_so_far(&window),
             QStringList({UNLOCK, "warning[none] Tolvane Kestrune | Incorrect PIN.", UNLOCK}));
    QCOMPARE(seen, QStringList({"window hidden, timer off", "window hidden, timer off", "window hidden, timer off"}));
    QVERIFY(window.isVisible());
    // After the right PIN the timer runs again at the full interval.
    QVERIFY(lock.idle_timer()->isActive());
    QCOMPARE(lock.idle_timer()->interval(), 900000);
}

void IdleLockTest::other_windows_hidden_while_locked()
{
    QVERIFY(store_pin(PIN_HASH));
    QWidget window;
    QListWidget list(&window);
    AppLock lock(&window);
    window.show();
    QWidget tool;
    tool.show();
    // Not shown yet: exec below shows it modally and runs its own loop, inside which the lock
    // happens.
    QDialog waiting(&window);
    QStringList seen;
    watch_prompts([&](const dialogs::Request&) {
        seen << QString("window %1, dialog %2, tool %3")
                    .arg(window.isVisible(), 0, 10)
                    .arg(waiting.isVisible(), 0, 10)
                    .arg(tool.isVisible(), 0, 10);
    });
    script_answers({PIN});
    bool locked_and_back = false;
    bool answered_by_user = false;
    // Queued so that lock_app runs inside the dialog's exec loop while a modal dialog is open.
    QTimer::singleShot(0, &window, [&] {
        lock.lock_app();
        // lock_app returns only after the unlock, so all three windows must be visible again at
        // this point.
        locked_and_back = window.isVisible() && waiting.isVisible() && tool.isVisible();
        // The dialog still waits for its answer after the unlock.
        QTimer::singleShot(0, &waiting, [&] {
            answered_by_user = true;
            waiting.accept();
        });
    });
    QCOMPARE(waiting.exec(), int(QDialog::Accepted));

    QVERIFY(answered_by_user);
    QVERIFY(locked_and_back);
    // While the prompt was up all three were hidden; arg(bool, 0, 10) prints each as 0 or 1.
    QCOMPARE(seen, QStringList({"window 0, dialog 0, tool 0"}));
    QCOMPARE(asked_so_far(&window), QStringList({UNLOCK}));
}

KESTRUNE_TEST_MAIN(IdleLockTest)
#include "test_idle_lock.moc"
