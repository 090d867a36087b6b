/*
 * Builds the source dialog from the current choice and password, and keeps its fields in step with
 * what the user picks. kind_changed() enables or disables the database fields when the radio
 * buttons change, then runs url_changed(). url_changed() checks the URL, moves any password it
 * carries into the password field, and decides whether Switch may be pressed. test() hands the
 * fields to a SourceProbe, and the probe's done handler writes the result to `outcome` and emits
 * tested. choice() and password() read the fields back once the dialog is accepted.
 */
#include "shared_list/source_dialog.h"

#include "common/failure.h"
#include "pg/database_url.h"
#include "shared_list/source_probe.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

SourceDialog::SourceDialog(QWidget* parent, const SourceChoice& current, const QString& password)
    : QDialog(parent), probe_(new SourceProbe(this))
{
    setWindowTitle("Server list source");
    auto* column = new QVBoxLayout(this);
    // The warning and the test's outcome come and go: the dialog grows with them.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    file = new QRadioButton("This computer's profile file");
    database = new QRadioButton("A server list shared by a team, in a PostgreSQL database");
    column->addWidget(file);
    column->addWidget(database);

    auto* form = new QFormLayout;
    url = new QLineEdit(current.url);
    url->setMinimumWidth(560);
    // The password passed in is shown masked, so a saved password is already filled in.
    secret = new QLineEdit(password);
    secret->setEchoMode(QLineEdit::Password);
    form->addRow("Connection URL:", url);
    form->addRow("Password:", secret);
    column->addLayout(form);

    warning = new QLabel;
    warning->setObjectName("sourceWarning");
    warning->setWordWrap(true);
    column->addWidget(warning);

    auto* test_row = new QHBoxLayout;
    test_button = new QPushButton("Test");
    // Return in a field switches; Test is pressed on purpose.
    test_button->setAutoDefault(false);
    outcome = new QLabel;
    outcome->setWordWrap(true);
    test_row->addWidget(test_button, 0, Qt::AlignTop);
    test_row->addWidget(outcome, 1);
    column->addLayout(test_row);
    column->addStretch();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    // Because Switch has AcceptRole, pressing it raises the box's accepted signal, which is
    // connected to accept().
    switch_button = buttons->addButton("Switch", QDialogButtonBox::AcceptRole);
    switch_button->setDefault(true);
    column->addWidget(buttons);

    (current.database ? database : file)->setChecked(true);
    // Radio buttons under the same parent are auto-exclusive, so any change of kind toggles
    // `file`. This one connection therefore sees every switch.
    connect(file, &QRadioButton::toggled, this, &SourceDialog::kind_changed);
    connect(url, &QLineEdit::textChanged, this, &SourceDialog::url_changed);
    connect(test_button, &QPushButton::clicked, this, &SourceDialog::test);
    connect(probe_, &SourceProbe::done, this, [this](bool reached, const QString& text) {
        outcome->setText(text);
        // The user may have picked the file while the test ran, so Test is enabled again only if
        // the database is still chosen.
        test_button->setEnabled(database->isChecked());
        emit tested(reached);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    kind_changed();
}

// The address is trimmed, and it is returned even when the file is chosen.
SourceChoice SourceDialog::choice() const { return {database->isChecked(), url->text().trimmed()}; }

QString SourceDialog::password() const { return secret->text(); }

void SourceDialog::kind_changed()
{
    const bool shared = database->isChecked();
    url->setEnabled(shared);
    // An example in a field that cannot be typed into would read as a value.
    url->setPlaceholderText(shared ? "postgresql://user@host:5432/database?sslmode=verify-full" : QString());
    secret->setEnabled(shared);
    test_button->setEnabled(shared);
    url_changed();
}

void SourceDialog::url_changed()
{
    // An earlier test result or warning does not apply to a new URL, so both are cleared first.
    outcome->clear();
    warning->clear();
    if (!database->isChecked()) {
        switch_button->setEnabled(true);
        return;
    }
    const QString text = url->text().trimmed();
    try {
        database_url::check(text);
    } catch (const Failure& failure) {
        // An empty URL fails the check but shows no warning, and Switch stays disabled until an
        // address is typed.
        warning->setText(text.isEmpty() ? QString() : failure.text());
        switch_button->setEnabled(false);
        return;
    }
    const QString carried = database_url::password_in(text);
    // Setting the URL fires textChanged, which runs this method again on the address without its
    // password. That second run shows the TLS warning and enables Switch.
    if (!carried.isEmpty()) {
        secret->setText(carried);
        // Moves the password out; the change comes back here once more, without it.
        url->setText(database_url::without_password(text));
        return;
    }
    // The TLS warning may be empty. Either way it does not stop the switch.
    warning->setText(database_url::ssl_warning(text));
    switch_button->setEnabled(true);
}

void SourceDialog::test()
{
    outcome->setText("Testing\u2026");
    // Test stays disabled until the probe's done handler enables it again, so only one test runs
    // at a time from this button.
    test_button->setEnabled(false);
    probe_->start(url->text().trimmed(), secret->text());
}
