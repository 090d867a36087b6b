#pragma once

#include "profiles/connection.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

// Asks for the password or key passphrase of one profile, offering to save it. `kind` is
// "password", "key-passphrase", or "key-passphrase/" and the name of one of the user's default
// key files. `context` names the hop the prompt is for (a jump host); a prompt for a host that
// has no profile of its own does not offer to save.
class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    PasswordDialog(QWidget* parent, const Connection& c, const QString& kind = "password",
                   const QString& context = QString(), bool savable = true);

    QLineEdit* password = nullptr;
    QCheckBox* remember = nullptr;
};
