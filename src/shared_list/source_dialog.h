#pragma once

#include "shared_list/source_choice.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class SourceProbe;

// "Server list source…": this computer's profile file, or a shared PostgreSQL database given by
// its connection URL and password, which Test tries before the user switches. A weaker TLS mode
// than verify-full towards another machine is shown as a warning, and a password typed into the
// URL moves to the password field, so that it is kept with the saved secrets.
class SourceDialog : public QDialog {
    Q_OBJECT
public:
    SourceDialog(QWidget* parent, const SourceChoice& current, const QString& password);

    SourceChoice choice() const;
    QString password() const;

    // Reads the URL again: the warning, the password it carries, whether Switch may be pressed.
    void url_changed();
    void test();

    QRadioButton* file = nullptr;
    QRadioButton* database = nullptr;
    QLineEdit* url = nullptr;
    QLineEdit* secret = nullptr;
    QLabel* warning = nullptr;
    QPushButton* test_button = nullptr;
    QLabel* outcome = nullptr;
    QPushButton* switch_button = nullptr;

signals:
    // A test ended; its text is in `outcome`.
    void tested(bool reached);

private:
    void kind_changed();

    SourceProbe* probe_;
};
