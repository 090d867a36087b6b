#pragma once

#include "profiles/connection.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

// Asks for the password or key passphrase of one profile, offering to save it.
class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    PasswordDialog(QWidget* parent, const Connection& c, const QString& kind = "password");

    QLineEdit* password = nullptr;
    QCheckBox* remember = nullptr;
};
