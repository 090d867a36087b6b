#pragma once

#include "profiles/connection.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;
class QTextEdit;
class QWidget;

// The form through which a server profile is added or edited. It reads and writes no file;
// the caller stores the record that value() builds.
class ConnectionDialog : public QDialog {
    Q_OBJECT
public:
    ConnectionDialog(QWidget* parent, const std::optional<Connection>& original = std::nullopt);

    void validate();
    void protocol_changed(const QString& text);
    void browse_key();
    // A new record from the form; call only after the dialog was accepted.
    Connection value() const;

    std::optional<Connection> original;
    QTabWidget* tabs = nullptr;
    QComboBox* protocol = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* host = nullptr;
    QLineEdit* port = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* group = nullptr;
    QCheckBox* favorite = nullptr;
    QTextEdit* notes = nullptr;
    QComboBox* res = nullptr;
    QComboBox* depth = nullptr;
    QCheckBox* clip = nullptr;
    QCheckBox* drives = nullptr;
    QCheckBox* printers = nullptr;
    QCheckBox* audio = nullptr;
    QCheckBox* admin = nullptr;
    QCheckBox* multimon = nullptr;
    QCheckBox* reconnect = nullptr;
    QLineEdit* gateway = nullptr;
    QComboBox* ssh_auth = nullptr;
    QLineEdit* ssh_key = nullptr;
    QCheckBox* ssh_agent = nullptr;

private:
    QWidget* build_general_tab();
    QWidget* build_rdp_tab();
    QWidget* build_ssh_tab();
    void fill(const Connection& c);
};

// The port text as the editor accepts it: trimmed, decimal with an optional sign, 1 to 65535.
std::optional<int> parse_port(const QString& text);
