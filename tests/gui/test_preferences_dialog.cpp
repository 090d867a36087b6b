/*
 * Tests the Preferences dialog: its defaults, the shortcut list that follows the keys-to-shell
 * box, saving on accept into the settings file without dropping unrelated keys, cancelling without
 * writing, open terminals changing at once, a failed save, and opening it from the application
 * menu. init clears the data and reloads app_settings, so a value saved by one test cannot show up
 * as the next dialog's starting value. The helpers turn both the dialog's tree and
 * keyboard_shortcuts() into "action: keys" lines, so the dialog's list compares directly, in
 * order, with the list the code defines.
 */
#include "common/constants.h"
#include "common/settings_file.h"
#include "platform/platform.h"
#include "preferences/keyboard_shortcuts.h"
#include "preferences/preferences_dialog.h"
#include "terminal/ssh_terminal.h"
#include "terminal/terminal_preferences.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Joins column 0 and column 1 of each top-level row, for example "Paste: Ctrl+Shift+V,
// Shift+Insert".
QStringList shown_shortcuts(const PreferencesDialog& dialog)
{
    QStringList rows;
    for (int i = 0; i < dialog.shortcuts->topLevelItemCount(); ++i)
        rows << dialog.shortcuts->topLevelItem(i)->text(0) + ": " + dialog.shortcuts->topLevelItem(i)->text(1);
    return rows;
}

// Builds the expected rows in the same format from keyboard_shortcuts for the given key choice.
QStringList listed(bool keys_to_shell)
{
    QStringList rows;
    for (const KeyboardShortcut& shortcut : keyboard_shortcuts(keys_to_shell))
        rows << shortcut.action + ": " + shortcut.keys;
    return rows;
}

// The terminal's Ctrl+V paste shortcut.
QShortcut* ctrl_v(const SshTerminal& terminal)
{
    // Searches the terminal's navigation shortcuts for Ctrl+V and returns null if none is bound.
    for (QShortcut* shortcut : terminal.navigation_shortcuts) {
        if (shortcut->key() == QKeySequence("Ctrl+V"))
            return shortcut;
    }
    return nullptr;
}

}  // namespace

// The Preferences dialog: what it shows, what it saves into the settings file, and that the
// terminals follow at once.
class PreferencesDialogTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { dialogs::script::end(); }
    void shows_the_defaults();
    void shortcut_list_follows_the_key_choice();
    void saves_on_ok_and_keeps_other_settings();
    void cancel_saves_nothing();
    void terminals_follow_a_change_at_once();
    void a_failed_save_keeps_the_dialog_open();
    void application_menu_opens_it();
};

void PreferencesDialogTest::init()
{
    test_environment().clear_data();
    // Reloads after clearing, so the in-memory settings match the now-empty data folder.
    app_settings().reload();
    dialogs::script::begin();
}

void PreferencesDialogTest::shows_the_defaults()
{
    PreferencesDialog dialog;
    // The system's terminals give these keys to the shell on Linux, to the window on Windows.
    QCOMPARE(platform::terminal_keys_to_shell_by_default(), QSysInfo::productType() != "windows");
    QCOMPARE(dialog.keys_to_shell->isChecked(), platform::terminal_keys_to_shell_by_default());
    QCOMPARE(dialog.keys_to_shell->text(), QString("Ctrl+F, Ctrl+N and Ctrl+V go to the terminal"));
    QVERIFY(dialog.confirm_paste->isChecked());
    QCOMPARE(dialog.history_rows->value(), 2000);
    // The default of 2000 rows is also the lowest value allowed.
    QCOMPARE(dialog.history_rows->minimum(), 2000);
    QCOMPARE(dialog.history_rows->maximum(), 100000);
    QCOMPARE(dialog.windowTitle(), QString("Preferences"));
}

void PreferencesDialogTest::shortcut_list_follows_the_key_choice()
{
    PreferencesDialog dialog;
    // Toggling the box rebuilds the list at once, without accepting the dialog.
    dialog.keys_to_shell->setChecked(true);
    QCOMPARE(shown_shortcuts(dialog), listed(true));
    QVERIFY(shown_shortcuts(dialog).contains("Add server: Ctrl+Shift+N (Ctrl+N outside a terminal)"));
    QVERIFY(shown_shortcuts(dialog).contains("Paste: Ctrl+Shift+V, Shift+Insert"));
    dialog.keys_to_shell->setChecked(false);
    QCOMPARE(shown_shortcuts(dialog), listed(false));
    QVERIFY(shown_shortcuts(dialog).contains("Add server: Ctrl+N, Ctrl+Shift+N"));
    QVERIFY(shown_shortcuts(dialog).contains("Search the server list: Ctrl+F, Ctrl+Shift+L"));
    QVERIFY(shown_shortcuts(dialog).contains("Paste: Ctrl+V, Ctrl+Shift+V, Shift+Insert"));
    QVERIFY(shown_shortcuts(dialog).contains("Find in the terminal: Ctrl+Shift+F"));
}

void PreferencesDialogTest::saves_on_ok_and_keeps_other_settings()
{
    // An unrelated key set beforehand shows that accepting merges into the settings file rather
    // than replacing it.
    app_settings().set("another_feature", JsonValue("kept"));
    PreferencesDialog dialog;
    // Each value is set away from its default, so every stored value differs from the fallback
    // that the reads below pass.
    dialog.keys_to_shell->setChecked(!platform::terminal_keys_to_shell_by_default());
    dialog.confirm_paste->setChecked(false);
    dialog.history_rows->setValue(100000);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // A fresh SettingsFile reads what reached the disk, not the in-memory settings.
    SettingsFile stored(constants().SETTINGS_FILE);
    QCOMPARE(stored.flag("terminal_keys_to_shell", platform::terminal_keys_to_shell_by_default()),
             !platform::terminal_keys_to_shell_by_default());
    QCOMPARE(stored.flag("terminal_confirm_multiline_paste", true), false);
    QCOMPARE(stored.number("terminal_history_rows", 0), qint64(100000));
    QCOMPARE(stored.text("another_feature"), QString("kept"));
    // A new dialog must start from the saved values.
    PreferencesDialog again;
    QCOMPARE(again.keys_to_shell->isChecked(), !platform::terminal_keys_to_shell_by_default());
    QVERIFY(!again.confirm_paste->isChecked());
    QCOMPARE(again.history_rows->value(), 100000);
}

void PreferencesDialogTest::cancel_saves_nothing()
{
    PreferencesDialog dialog;
    dialog.confirm_paste->setChecked(false);
    dialog.history_rows->setValue(5000);
    dialog.reject();
    // Rejecting writes no settings file and leaves TerminalPreferences at their defaults.
    QVERIFY(!QFile::exists(constants().SETTINGS_FILE));
    QVERIFY(TerminalPreferences::instance().confirm_multiline_paste());
    QCOMPARE(TerminalPreferences::instance().history_rows(), 2000);
}

void PreferencesDialogTest::terminals_follow_a_change_at_once()
{
    SshTerminal terminal;
    // The sequence true, false, true makes each accept change the setting, so both directions are
    // tested. Ctrl+V stays enabled only while the keys do not go to the shell.
    for (const bool keys_to_shell : {true, false, true}) {
        PreferencesDialog dialog;
        dialog.keys_to_shell->setChecked(keys_to_shell);
        dialog.accept();
        QVERIFY(ctrl_v(terminal));
        QCOMPARE(ctrl_v(terminal)->isEnabled(), !keys_to_shell);
    }
}

void PreferencesDialogTest::a_failed_save_keeps_the_dialog_open()
{
    // A folder where the settings file should be: nothing can be written there.
    QVERIFY(QDir().mkpath(constants().SETTINGS_FILE));
    PreferencesDialog dialog;
    dialog.show();
    dialog.history_rows->setValue(3000);
    dialog.accept();
    // The dialog stays open after the failed save, and the new row count is not applied.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().front().kind, dialogs::Kind::Critical);
    QVERIFY(dialogs::script::asked().front().text.startsWith("Could not save the preferences:\n"));
    QCOMPARE(TerminalPreferences::instance().history_rows(), 2000);
    // Removes the folder so that it cannot block the settings file in later tests.
    QVERIFY(QDir(constants().SETTINGS_FILE).removeRecursively());
}

void PreferencesDialogTest::application_menu_opens_it()
{
    MainWindow window;
    window.show();
    QString opened;
    // The outer timer runs inside the menu's exec() and finds the Preferences entry. The inner
    // timer, queued before the trigger, runs inside the dialog's modal loop, records its title and
    // rejects it so the trigger returns.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions()) {
            if (action->text() == QString("Preferences\u2026")) {
                menu->close();
                QTimer::singleShot(0, [&] {
                    auto* dialog = qobject_cast<PreferencesDialog*>(QApplication::activeModalWidget());
                    if (dialog) {
                        opened = dialog->windowTitle();
                        dialog->reject();
                    }
                });
                action->trigger();
            }
        }
    });
    window.app_menu();
    // opened stays empty if no Preferences dialog appeared.
    QCOMPARE(opened, QString("Preferences"));
}

KESTRUNE_TEST_MAIN(PreferencesDialogTest)
#include "test_preferences_dialog.moc"
