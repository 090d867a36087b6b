/*
 * Checks the main window as it is built and used: its title, size, timers and empty state, the
 * header, sidebar and content layout, the Welcome tab, window-wide shortcuts, fullscreen toggling,
 * the application menu, and how profile loading and saving deal with damaged files and failed
 * writes. Each test starts from cleared data, with dialogs::script begun in init and ended in
 * cleanup. Any message box a test triggers can then be read back from dialogs::script::asked() as
 * a request with its kind, parent, title and text. Menu tests queue their inspection with
 * on_next_menu before the call that opens the menu, because that call does not return until the
 * queued callback closes the menu.
 */
#include "common/atomic_file.h"
#include "common/constants.h"
#include "health/health_monitor.h"
#include "lock/app_lock.h"
#include "lock/pin_hash.h"
#include "platform/texts.h"
#include "profiles/profile_file.h"
#include "profiles/profile_store.h"
#include "platform/platform.h"
#include "secrets/credential_store.h"
#include "server_list/server_list_panel.h"
#include "sessions/quick_connect.h"
#include "sessions/session_tabs.h"
#include "shared_list/offline_bar.h"
#include "support/frame_parts.h"
#include "support/lock_test_support.h"
#include "support/test_environment.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Runs `inspect` on the next popup menu and closes it, so that app_menu's exec() returns.
void on_next_menu(std::function<void(QMenu*)> inspect)
{
    // A zero-delay timer fires from the event loop that the menu's exec() runs, so the popup is
    // already open when the lambda runs. This means on_next_menu must be called before the menu is
    // opened.
    QTimer::singleShot(0, [inspect] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        inspect(menu);
        // Closing the menu ends its exec(), so the click or app_menu() call that opened it returns
        // to the test.
        menu->close();
    });
}

// Separators become "---" so the whole menu, gaps included, compares as one list. For example, a
// separator followed by Quit reads as {"---", "Quit"}.
QStringList action_texts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QString("---") : action->text());
    return texts;
}

}  // namespace

// QtTest runs the private slots in declaration order, calling init before each test and cleanup
// after it.
class MainWindowFrameTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Clearing the data keeps one test's profiles, PIN or vault from changing what the next
        // window loads at construction.
        test_environment().clear_data();
        dialogs::script::begin();
    }
    void cleanup() { dialogs::script::end(); }

    void construction_sets_title_size_and_state();
    void header_holds_logo_product_summary_and_buttons();
    void sidebar_and_content();
    void welcome_tab_cannot_be_closed_or_moved();
    void shortcuts_are_window_wide();
    void fullscreen_returns_to_normal_not_maximised();
    void app_menu_entries_follow_the_lock();
    void about_box_text();
    void loads_profiles_at_construction();
    void damaged_profile_file_is_kept_on_first_save();
    void failed_save_is_reported_not_fatal();
    void secrets_bar_tells_saved_passwords_out_of_reach_data();
    void secrets_bar_tells_saved_passwords_out_of_reach();
};

// Construction alone must leave the ping timer repeating every 30000 ms, the idle timer
// single-shot and not yet started, the lists empty, and nothing written to disk.
void MainWindowFrameTest::construction_sets_title_size_and_state()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QString("Tolvane Kestrune 2.0.0"));
    QCOMPARE(window.size(), QSize(1450, 880));
    QCOMPARE(window.minimumSize(), QSize(980, 620));
    QVERIFY(!window.isVisible());
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(window.statusBar()->currentMessage(), QString("Ready"));
    QCOMPARE(window.health_monitor().ping_timer()->interval(), 30000);
    QVERIFY(window.health_monitor().ping_timer()->isActive());
    QVERIFY(!window.health_monitor().ping_timer()->isSingleShot());
    QVERIFY(window.app_lock().idle_timer()->isSingleShot());
    QVERIFY(!window.app_lock().idle_timer()->isActive());
    QVERIFY(window.store().connections().isEmpty());
    QVERIFY(window.session_tabs().sessions().isEmpty());
    QVERIFY(window.server_list().collapsed().isEmpty());
    // With no profile file present, building the window must not create the data folder.
    QVERIFY(!QDir(constants().DATA_DIR).exists());
}

void MainWindowFrameTest::header_holds_logo_product_summary_and_buttons()
{
    MainWindow window;
    auto* header = window.findChild<QFrame*>("header");
    QVERIFY(header);
    auto* layout = qobject_cast<QHBoxLayout*>(header->layout());
    QVERIFY(layout);
    QStringList kinds;
    // Walks the header layout in order. A label with a pixmap is recorded by its height, so the 36
    // px logo is checked without comparing pixels. Other labels are recorded as text#objectName
    // and spacers as "stretch".
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (auto* label = qobject_cast<QLabel*>(item->widget()))
            kinds << (!label->pixmap(Qt::ReturnByValue).isNull() ? QString("logo:%1").arg(label->pixmap(Qt::ReturnByValue).height())
                                                                     : "label:" + label->text() + "#" + label->objectName());
        else if (auto* button = qobject_cast<QPushButton*>(item->widget()))
            kinds << "button:" + button->text();
        else if (item->spacerItem())
            kinds << "stretch";
    }
    // The summary label reads zero ports and zero servers because the store is empty.
    QCOMPARE(kinds, QStringList({"logo:36", "label:KESTRUNE#product", "stretch", "label:● 0 ports online   •   0 servers#summary",
                                 "button:↻ Refresh", "button:🔒 Lock", "button:☰"}));
}

void MainWindowFrameTest::sidebar_and_content()
{
    MainWindow window;
    auto* sidebar = window.findChild<QFrame*>("sidebar");
    QVERIFY(sidebar);
    auto* add = sidebar->findChild<QPushButton*>("primary");
    QVERIFY(add);
    QCOMPARE(add->text(), QString("＋ Add server"));
    QCOMPARE(window.server_list().search()->placeholderText(), QString("Search name, IP, group, notes…"));
    QStringList sorts;
    for (int i = 0; i < window.server_list().sort()->count(); ++i)
        sorts << window.server_list().sort()->itemText(i);
    QCOMPARE(sorts, QStringList({"Favorites + name", "Name", "Latency", "Recently used"}));
    QCOMPARE(window.server_list().sort()->currentText(), QString("Favorites + name"));
    QCOMPARE(window.server_list().list()->contextMenuPolicy(), Qt::CustomContextMenu);
    // The quick connect field sits between the add button (and the shared list's offline bar
    // below it) and the search.
    auto* column = qobject_cast<QVBoxLayout*>(sidebar->layout());
    QVERIFY(column);
    // The offline bar comes right after the add button, then the quick connect field, then the
    // search, so their layout indices are add+1, add+2 and add+3.
    QCOMPARE(column->indexOf(&window.offline_bar()), column->indexOf(add) + 1);
    QCOMPARE(column->indexOf(window.quick_connect().field()), column->indexOf(add) + 2);
    QCOMPARE(column->indexOf(window.server_list().search()), column->indexOf(add) + 3);

    auto* content = window.findChild<QFrame*>("content");
    QVERIFY(content);
    // QMargins order is left, top, right, bottom.
    QCOMPARE(content->layout()->contentsMargins(), QMargins(12, 8, 12, 12));
    auto* splitter = window.findChild<QSplitter*>();
    QVERIFY(splitter);
    QCOMPARE(splitter->widget(0), sidebar);
    QCOMPARE(splitter->widget(1), content);
    QVERIFY(!splitter->isCollapsible(0));
    // The splitter shares out its width only once the window is laid out on screen, so sizes are
    // read after showing the window and waiting for it.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Qt shares out the splitter's width in the proportion 320 : 1130 (within a pixel).
    const QList<int> sizes = splitter->sizes();
    // Cross-multiplying tests a:b == 320:1130 without division. A one-pixel shift moves the
    // product by at most 1130 + 320 = 1450. For example, 321 and 1129 give 321*1130 - 1129*320 =
    // 362730 - 361280 = 1450, just inside the limit.
    QVERIFY2(qAbs(sizes.at(0) * 1130 - sizes.at(1) * 320) <= 1450, qPrintable(QString("%1 %2").arg(sizes.at(0)).arg(sizes.at(1))));

    QWidget* corner = window.session_tabs().tabs()->cornerWidget(Qt::TopRightCorner);
    QVERIFY(corner);
    QStringList corner_texts;
    for (auto* button : corner->findChildren<QPushButton*>())
        corner_texts << button->text();
    // findChildren returns the buttons in creation order, so the order checked here is the order
    // they were added.
    QCOMPARE(corner_texts, QStringList({"Connect", "Disconnect", "Fullscreen"}));
    QCOMPARE(corner->layout()->spacing(), 4);
}

void MainWindowFrameTest::welcome_tab_cannot_be_closed_or_moved()
{
    MainWindow window;
    QCOMPARE(window.session_tabs().tabs()->count(), 1);
    QCOMPARE(window.session_tabs().tabs()->tabText(0), QString("Welcome"));
    QVERIFY(window.session_tabs().tabs()->tabsClosable());
    auto* label = qobject_cast<QLabel*>(window.session_tabs().tabs()->widget(0));
    QVERIFY(label);
    QCOMPARE(label->objectName(), QString("emptyState"));
    QCOMPARE(label->text(), QString("Select a server and click Connect\n\nMultiple remote sessions open in tabs."));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    // The tab widget is closable, yet the Welcome tab carries no close button on its right side.
    QCOMPARE(window.session_tabs().tabs()->tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    // Session tabs move; the Welcome tab keeps the first place whatever is dragged.
    QTabWidget* tabs = window.session_tabs().tabs();
    QVERIFY(tabs->tabBar()->isMovable());
    tabs->addTab(new QLabel("a"), "a");
    tabs->addTab(new QLabel("b"), "b");
    // Dragging the Welcome tab from first to last puts it back at index 0, leaving Welcome, a, b.
    tabs->tabBar()->moveTab(0, 2);
    QCOMPARE(tabs->widget(0), label);
    // Dragging b from the end to the front gives b, Welcome, a. Welcome is then returned to the
    // front, leaving Welcome, b, a, which the next two checks read.
    tabs->tabBar()->moveTab(2, 0);
    QCOMPARE(tabs->widget(0), label);
    QCOMPARE(tabs->tabText(1), QString("b"));
    QCOMPARE(tabs->tabText(2), QString("a"));
}

void MainWindowFrameTest::shortcuts_are_window_wide()
{
    MainWindow window;
    window.show();
    // The window must be active for key clicks to reach its window-context shortcuts.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QStringList keys;
    for (auto* shortcut : window.findChildren<QShortcut*>()) {
        keys << shortcut->key().toString();
        QCOMPARE(shortcut->context(), Qt::WindowShortcut);
        QCOMPARE(shortcut->parent(), &window);
    }
    // The keys are listed in the order the QShortcut children were created.
    QCOMPARE(keys, QStringList({"Ctrl+Tab", "Ctrl+Shift+Tab", "Ctrl+Shift+Backtab", "Ctrl+PgDown", "Ctrl+PgUp",
                                "Ctrl+N", "Ctrl+Shift+N", "Ctrl+F", "Ctrl+Shift+L", "F11", "Ctrl+Shift+K",
                                "Ctrl+Q"}));
    // Both search shortcuts are checked. Focus goes back to the list before each press, so search
    // gaining focus proves that the shortcut moved it.
    for (const int modifiers : {int(Qt::ControlModifier), int(Qt::ControlModifier | Qt::ShiftModifier)}) {
        window.server_list().list()->setFocus();
        // Ctrl alone is paired with F, and Ctrl+Shift with L.
        QTest::keyClick(&window, modifiers == Qt::ControlModifier ? Qt::Key_F : Qt::Key_L,
                        Qt::KeyboardModifiers(modifiers));
        QVERIFY(window.server_list().search()->hasFocus());
    }
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(window.quick_connect().field()->hasFocus());
}

void MainWindowFrameTest::fullscreen_returns_to_normal_not_maximised()
{
    MainWindow window;
    // Starting maximised shows that leaving fullscreen returns to a normal window rather than to
    // the earlier maximised state.
    window.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    frame_button(window, "Fullscreen")->click();
    // Window state changes arrive asynchronously, hence the retrying QTRY checks.
    QTRY_VERIFY(window.isFullScreen());
    QTest::keyClick(&window, Qt::Key_F11);
    QTRY_VERIFY(!window.isFullScreen());
    QVERIFY(!window.isMaximized());
    // Neither the fullscreen bit nor the maximised bit may be left set.
    QCOMPARE(window.windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized), Qt::WindowNoState);
}

void MainWindowFrameTest::app_menu_entries_follow_the_lock()
{
    MainWindow window;
    window.show();
    QStringList shown;
    // Queued before the click because the click blocks until the menu closes. The menu's top must
    // sit on the bottom edge of the ☰ button.
    on_next_menu([&](QMenu* menu) {
        shown = action_texts(menu);
        // The offscreen screen is narrower than the window, so only the height can be compared.
        QCOMPARE(menu->pos().y(), frame_button(window, "☰")->mapToGlobal(frame_button(window, "☰")->rect().bottomLeft()).y());
    });
    frame_button(window, "☰")->click();
    // With no PIN stored, the menu has no entry for disabling the app lock.
    QCOMPARE(shown, QStringList({"Set/change app lock PIN", "Export encrypted backup",
                                 "Restore encrypted backup", "Import servers…", "---", "Server list source…", "---",
                                 "Preferences…", "---", "About Tolvane Kestrune", "---", "Quit"}));
    // A window built after a PIN hash is stored offers "Disable app lock" right after the PIN
    // entry.
    QVERIFY(store_pin(pin_hash("1234")));
    MainWindow locked;
    on_next_menu([&](QMenu* menu) { shown = action_texts(menu); });
    // app_menu() is called directly and opens the same menu that the ☰ button opens.
    locked.app_menu();
    QCOMPARE(shown, QStringList({"Set/change app lock PIN", "Disable app lock", "Export encrypted backup",
                                 "Restore encrypted backup", "Import servers…", "---", "Server list source…", "---",
                                 "Preferences…", "---", "About Tolvane Kestrune", "---", "Quit"}));
}

void MainWindowFrameTest::about_box_text()
{
    MainWindow window;
    window.show();
    // Triggers the About entry from inside the open menu's loop, so the about request is recorded
    // before app_menu() returns.
    on_next_menu([](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->text() == "About Tolvane Kestrune")
                action->trigger();
        }
    });
    window.app_menu();
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& about = dialogs::script::asked().front();
    QCOMPARE(about.kind, dialogs::Kind::About);
    QCOMPARE(about.parent, &window);
    QCOMPARE(about.title, QString("Tolvane Kestrune"));
    // The about text is the title-and-version line followed by the platform's about text.
    QCOMPARE(about.text, "Tolvane Kestrune 2.0.0\n" + platform::texts().about);
}

void MainWindowFrameTest::loads_profiles_at_construction()
{
    // Two profiles are written in the profile file format before the window exists. The window
    // then loads them in file order, keeping their ids.
    auto a = std::make_shared<Connection>("alpha", "127.0.0.1");
    auto b = std::make_shared<Connection>("beta", "127.0.0.2");
    write_file_atomically(constants().CONNECTIONS_FILE, profile_file_bytes({a, b}));
    MainWindow window;
    QCOMPARE(window.store().connections().size(), 2);
    QCOMPARE(window.store().connections()[0]->id, a->id);
    QCOMPARE(window.store().connections()[1]->name, QString("beta"));
}

void MainWindowFrameTest::damaged_profile_file_is_kept_on_first_save()
{
    // Writes a truncated JSON array, so the profile file cannot be parsed.
    QDir().mkpath(constants().DATA_DIR);
    {
        QFile file(constants().CONNECTIONS_FILE);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[{\"name\": \"lost?\", ");
    }
    MainWindow window;
    // An unreadable profile file loads as an empty list instead of failing construction.
    QVERIFY(window.store().connections().isEmpty());
    window.store().append(std::make_shared<Connection>("new", "h"));
    // The first save sets the damaged file aside under a name matching connections.json.damaged-*,
    // byte for byte. It also names that file in the status bar.
    QVERIFY(window.store().save_connections_or_report());
    const QStringList kept = QDir(constants().DATA_DIR).entryList({"connections.json.damaged-*"});
    QCOMPARE(kept.size(), 1);
    QFile old(QDir(constants().DATA_DIR).filePath(kept.front()));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("[{\"name\": \"lost?\", "));
    QVERIFY(window.statusBar()->currentMessage().contains(kept.front()));
    // Only the first save sets a file aside.
    QVERIFY(window.store().save_connections_or_report());
    // After a second save, only connections.json and the one damaged copy exist, which makes 2
    // entries.
    QCOMPARE(QDir(constants().DATA_DIR).entryList({"connections.json*"}).size(), 2);
}

void MainWindowFrameTest::failed_save_is_reported_not_fatal()
{
    // The data folder's place is taken by a file: the folder cannot be made.
    QDir().mkpath(test_environment().appdata());
    {
        // A plain file at the data folder's path makes creating the folder fail.
        QFile blocker(constants().DATA_DIR);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    MainWindow window;
    window.store().append(std::make_shared<Connection>("new", "h"));
    // The save returns false and shows one Critical dialog. The appended profile stays in memory.
    QVERIFY(!window.store().save_connections_or_report());
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& shown = dialogs::script::asked().front();
    QCOMPARE(shown.kind, dialogs::Kind::Critical);
    QCOMPARE(shown.title, QString("Tolvane Kestrune"));
    QVERIFY(shown.text.startsWith("Could not save the server profiles:\n"));
    // Checks that some reason follows the fixed prefix.
    QVERIFY(shown.text.size() > QString("Could not save the server profiles:\n").size());
    QCOMPARE(window.store().connections().size(), 1);
}

void MainWindowFrameTest::secrets_bar_tells_saved_passwords_out_of_reach_data()
{
    // Each row sets up one kind of vault and says whether the secrets bar should appear.
    QTest::addColumn<QString>("vault");  // "none", "saved" or "sealed out of reach"
    QTest::addColumn<bool>("shown");
    QTest::newRow("no saved passwords") << "none" << false;
    QTest::newRow("saved passwords that read") << "saved" << false;
    QTest::newRow("vault sealed by a key out of reach") << "sealed out of reach" << true;
}

void MainWindowFrameTest::secrets_bar_tells_saved_passwords_out_of_reach()
{
    QFETCH(QString, vault);
    QFETCH(bool, shown);
    Connection profile("web", "127.0.0.1");
    if (vault == "saved")
        save_password(profile, "kept");
    if (vault == "sealed out of reach") {
        QVERIFY(QDir().mkpath(constants().DATA_DIR));
        QFile file(constants().CREDENTIAL_VAULT);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Writes bytes that the credential store cannot read as its vault.
        QVERIFY(file.write("sealed by a key this process cannot reach") > 0);
    }
    MainWindow window;
    window.show();
    // Hidden until start-up asks, so that a window made for anything else shows no stale bar.
    QVERIFY(!window.secrets_bar()->isVisible());
    // The bar's visibility changes only when check_saved_secrets runs, not at construction.
    window.check_saved_secrets();
    QCOMPARE(window.secrets_bar()->isVisible(), shown);
    if (!shown)
        return;
    // Under the header, across the window.
    window.centralWidget()->layout()->activate();
    const auto* header = window.findChild<QFrame*>("header");
    QVERIFY(header);
    QVERIFY(window.secrets_bar()->geometry().top() > header->geometry().bottom());
    QCOMPARE(window.secrets_bar()->width(), window.centralWidget()->width());
    const QString text = window.secrets_bar()->text();
    // The message depends on the platform. With an empty unreachable_secret_store name, the text
    // is the 36-character prefix "Saved passwords cannot be read now: ", so a length above 36
    // proves a reason follows it.
    if (platform::unreachable_secret_store().isEmpty())
        QVERIFY2(text.startsWith("Saved passwords cannot be read now: ") && text.size() > 36, qPrintable(text));
    else
        QCOMPARE(text, QString("Saved passwords are in the desktop keyring, which is not available now."));

    // Once the vault reads again, a new check takes the bar away.
    QVERIFY(QFile::remove(constants().CREDENTIAL_VAULT));
    window.check_saved_secrets();
    QVERIFY(!window.secrets_bar()->isVisible());
}

KESTRUNE_TEST_MAIN(MainWindowFrameTest)
#include "test_main_window_frame.moc"
