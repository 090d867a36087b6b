#include "common/constants.h"
#include "lock/app_lock.h"
#include "secrets/pin_store.h"
#include "support/lock_test_support.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QMenu>
#include <QPushButton>
#include <QTimer>

// The lock as the program meets it at start-up: before the window has ever been shown.
class AppLockStartupTest : public QObject {
    Q_OBJECT
private slots:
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
};

namespace {

const QString CREATE = "pin[none] Create app lock PIN | Create a PIN to lock this application:";
const QString CONFIRM = "pin[none] Confirm app lock PIN | Enter the PIN again:";
const QString UNLOCK = "pin[none] Tolvane Kestrune | Application locked. Enter PIN:";
const QString WRONG = "warning[none] Tolvane Kestrune | Incorrect PIN.";

QStringList menu_entries(MainWindow& window)
{
    QStringList entries;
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
    QVERIFY(quits_application([&window] { window.app_lock().lock_app(true); }));
    QCOMPARE(asked_so_far(&window), asked);
    QCOMPARE(shown.shows(), 0);
    QVERIFY(!window.isVisible());
    QVERIFY(!window.app_lock().pin_enabled());
    QVERIFY(!window.app_lock().idle_timer()->isActive());
}

void AppLockStartupTest::first_start_creates_pin_and_opens()
{
    MainWindow window;
    QVERIFY(!window.app_lock().pin_enabled());
    QVERIFY(!window.app_lock().idle_timer()->isActive());
    int prompts_while_hidden = 0;
    script_answers({PIN, PIN});
    watch_prompts([&](const dialogs::Request&) { prompts_while_hidden += !window.isVisible(); });
    QVERIFY(!quits_application([&window] { window.app_lock().lock_app(true); }));

    // The new PIN is not asked for again: the window opens at once.
    QCOMPARE(asked_so_far(&window), QStringList({CREATE, CONFIRM}));
    QCOMPARE(prompts_while_hidden, 2);
    QVERIFY(window.isVisible());
    QCOMPARE(read_pin_hash(), std::optional<QString>(PIN_HASH));
    QVERIFY(window.app_lock().pin_enabled());
    QVERIFY(window.app_lock().idle_timer()->isActive());
    QCOMPARE(window.app_lock().idle_timer()->interval(), 900000);
}

void AppLockStartupTest::stored_pin_asks_until_right()
{
    QVERIFY(store_pin(PIN_HASH));
    MainWindow window;
    ShowCounter shown(&window);
    QVERIFY(window.app_lock().pin_enabled());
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
    QCOMPARE(shown.shows(), 1);
    QVERIFY(window.isVisible());
    QVERIFY(window.app_lock().idle_timer()->isActive());
    QCOMPARE(window.app_lock().idle_timer()->interval(), 900000);
    QCOMPARE(read_pin_hash(), std::optional<QString>(PIN_HASH));
}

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

void AppLockStartupTest::disable_then_set_pin_across_starts()
{
    QVERIFY(store_pin(PIN_HASH));
    watch_prompts();
    {
        MainWindow first;
        QVERIFY(menu_entries(first).contains("Disable app lock"));
        script_answers({PIN, "<yes>", "<ok>"});
        first.app_lock().disable_app_lock();
        QVERIFY(!menu_entries(first).contains("Disable app lock"));
    }
    {
        dialogs::script::begin();
        watch_prompts();
        MainWindow second;
        QVERIFY(!quits_application([&second] { second.app_lock().lock_app(true); }));
        QCOMPARE(asked_so_far(&second), QStringList());
        QVERIFY(second.isVisible());
        script_answers({OTHER_PIN, OTHER_PIN, "<ok>"});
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
    script_answers({PIN, "<ok>", OTHER_PIN});
    QVERIFY(!quits_application([&third] { third.app_lock().lock_app(true); }));
    QCOMPARE(asked_so_far(&third), QStringList({UNLOCK, WRONG, UNLOCK}));
    QCOMPARE(shown.shows(), 1);
}

KESTRUNE_TEST_MAIN(AppLockStartupTest)
#include "test_app_lock_startup.moc"
