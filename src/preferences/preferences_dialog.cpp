/*
 * Builds the Preferences dialog from the shared TerminalPreferences instance and writes changed
 * choices back on OK. The constructor loads each stored value into its widget. It also connects
 * the keys_to_shell box so that the shortcut list is rebuilt from keyboard_shortcuts whenever the
 * box is toggled. accept compares each widget with the stored value and calls only the setters
 * whose values differ. A Failure from any setter shows an error and keeps the dialog open. Cancel
 * discards everything, since nothing is stored before accept.
 */
#include "preferences/preferences_dialog.h"

#include "common/constants.h"
#include "common/failure.h"
#include "preferences/keyboard_shortcuts.h"
#include "terminal/terminal_preferences.h"
#include "widgets/dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The spin box arrows move the history length by this many rows.
const int HISTORY_STEP = 1000;

}  // namespace

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Preferences");
    const TerminalPreferences& preferences = TerminalPreferences::instance();

    // Widgets are created without parents; the layouts reparent them to the group boxes and the
    // dialog.
    auto* keyboard = new QGroupBox("Keyboard");
    auto* keyboard_column = new QVBoxLayout(keyboard);
    keys_to_shell = new QCheckBox("Ctrl+F, Ctrl+N and Ctrl+V go to the terminal");
    keys_to_shell->setChecked(preferences.keys_to_shell());
    keys_to_shell->setToolTip("As in the terminals of the desktop: the shell and the programs in it "
                              "get these keys, and the window's commands are reached with Ctrl+Shift.");
    keyboard_column->addWidget(keys_to_shell);
    keyboard_column->addWidget(new QLabel("Keyboard shortcuts"));
    shortcuts = new QTreeWidget;
    shortcuts->setColumnCount(2);
    shortcuts->setHeaderLabels({"Command", "Keys"});
    shortcuts->setRootIsDecorated(false);
    // The list is for display only, with no selection and no focus.
    shortcuts->setSelectionMode(QAbstractItemView::NoSelection);
    shortcuts->setFocusPolicy(Qt::NoFocus);
    shortcuts->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    keyboard_column->addWidget(shortcuts);

    auto* terminal = new QGroupBox("Terminal");
    auto* terminal_form = new QFormLayout(terminal);
    confirm_paste = new QCheckBox("Ask before pasting more than one line into a shell");
    confirm_paste->setChecked(preferences.confirm_multiline_paste());
    terminal_form->addRow(confirm_paste);
    history_rows = new QSpinBox;
    // The range comes from TerminalPreferences, so setValue below clamps a stored value that lies
    // outside it, and accept then saves the clamped value.
    history_rows->setRange(TerminalPreferences::MIN_HISTORY_ROWS, TerminalPreferences::MAX_HISTORY_ROWS);
    history_rows->setSingleStep(HISTORY_STEP);
    history_rows->setGroupSeparatorShown(true);
    history_rows->setSuffix(" rows");
    history_rows->setValue(preferences.history_rows());
    terminal_form->addRow("History length:", history_rows);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->addWidget(keyboard);
    column->addWidget(terminal);
    column->addWidget(buttons);

    // setChecked above ran before this connection existed and signalled nothing to it, so the
    // explicit call fills the list for the initial state.
    connect(keys_to_shell, &QCheckBox::toggled, this, &PreferencesDialog::show_shortcuts);
    show_shortcuts();
    // The width is fixed at 620, and the height comes from the layout's preferred size.
    resize(620, sizeHint().height());
}

void PreferencesDialog::show_shortcuts()
{
    // clear deletes the old items before the new set is added.
    shortcuts->clear();
    for (const KeyboardShortcut& shortcut : keyboard_shortcuts(keys_to_shell->isChecked()))
        shortcuts->addTopLevelItem(new QTreeWidgetItem(QStringList{shortcut.action, shortcut.keys}));
}

void PreferencesDialog::accept()
{
    TerminalPreferences& preferences = TerminalPreferences::instance();
    try {
        // Only changed values are written, so an unchanged preference is not saved again.
        if (keys_to_shell->isChecked() != preferences.keys_to_shell())
            preferences.set_keys_to_shell(keys_to_shell->isChecked());
        if (confirm_paste->isChecked() != preferences.confirm_multiline_paste())
            preferences.set_confirm_multiline_paste(confirm_paste->isChecked());
        if (history_rows->value() != preferences.history_rows())
            preferences.set_history_rows(history_rows->value());
    } catch (const Failure& failure) {
        dialogs::critical(this, constants().APP_NAME, "Could not save the preferences:\n" + failure.text());
        return;
    }
    // The dialog closes as accepted only when every changed value was saved.
    QDialog::accept();
}
