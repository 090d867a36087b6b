#pragma once

#include "profiles/connection.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

// Asks for the password or key passphrase of one profile, offering to save it.
class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    PasswordDialog(QWidget* parent, const Connection& c, const QString& kind = "password");

    // The server refused the secret last given: says so above the question.
    void tell_refused();
    // A secret is saved already: the box offers to replace it instead of saving, unticked, so
    // that the saved one stays until the user says otherwise.
    void offer_replacing();
    // The profile is kept in no list (quick connect): nothing is offered to be saved.
    void offer_no_saving();
    // Fills in the saved secret, masked, for the user to keep or type over, and offers to
    // replace it.
    void offer_saved(const QString& saved);

    QLineEdit* password = nullptr;
    QCheckBox* remember = nullptr;

private:
    QLabel* intro_ = nullptr;
    QString word_;
};
