#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

PasswordDialog::PasswordDialog(QWidget* parent, const Connection& c, const QString& kind)
    : QDialog(parent)
{
    setWindowTitle("RDP credentials");
    setMinimumWidth(410);
    const QString label = kind == "key-passphrase" ? "Private-key passphrase" : "Password";
    auto* form = new QFormLayout(this);
    // Rich text so the user name and host stand out; both are escaped, they come from the profile.
    auto* intro = new QLabel(QString("%1 for <b>%2</b> on <b>%3</b>")
                                 .arg(label, c.username.toHtmlEscaped(), c.host.toHtmlEscaped()));
    intro->setTextFormat(Qt::RichText);
    form->addRow(intro);
    password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    form->addRow(label, password);
    remember = new QCheckBox("Save encrypted for this Windows user");
    remember->setChecked(true);
    form->addRow("", remember);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}
