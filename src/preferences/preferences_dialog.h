#pragma once

#include <QDialog>

class QCheckBox;
class QSpinBox;
class QTreeWidget;

// The program's preferences: which keys a terminal leaves to the shell, with the list of keyboard
// shortcuts that choice gives, the confirmation of multi-line pastes, and the terminal's history
// length. The choices are saved when the dialog is accepted.
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr);

    // Saves the choices and closes; stays open, after saying why, when they cannot be saved.
    void accept() override;

    QCheckBox* keys_to_shell = nullptr;
    QCheckBox* confirm_paste = nullptr;
    QSpinBox* history_rows = nullptr;
    QTreeWidget* shortcuts = nullptr;

private:
    void show_shortcuts();
};
