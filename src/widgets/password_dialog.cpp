/*
 * Builds a form asking for one profile's password or key passphrase, with a box to save it that
 * starts ticked. The offer_ and tell_ methods adjust the form before it is shown; offer_saved goes
 * through offer_replacing, so filling in a saved secret also unticks the box.
 */
#include "widgets/password_dialog.h"

#include "platform/texts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

PasswordDialog::PasswordDialog(QWidget* parent, const Connection& c, const QString& kind)
    : QDialog(parent), word_(kind == "key-passphrase" ? "Private-key passphrase" : "Password")
{
    setWindowTitle(c.protocol == "SSH" ? "SSH credentials" : "RDP credentials");
    setMinimumWidth(410);
    auto* form = new QFormLayout(this);
    // Rich text so the user name and host stand out; both are escaped, they come from the profile.
    intro_ = new QLabel(QString("%1 for <b>%2</b> on <b>%3</b>")
                            .arg(word_, c.username.toHtmlEscaped(), c.host.toHtmlEscaped()));
    intro_->setTextFormat(Qt::RichText);
    form->addRow(intro_);
    password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    form->addRow(word_, password);
    remember = new QCheckBox(platform::texts().save_secret);
    remember->setChecked(true);
    form->addRow("", remember);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void PasswordDialog::tell_refused()
{
    // Prepends to the intro's current rich text, so the notice sits above the original question.
    intro_->setText(QString("The server refused the %1.<br>").arg(word_.toLower()) + intro_->text());
}

void PasswordDialog::offer_replacing()
{
    remember->setText(QString("Replace the saved %1").arg(word_.toLower()));
    remember->setChecked(false);
}

void PasswordDialog::offer_no_saving()
{
    // Unticking before hiding makes remember->isChecked() read false while the box is invisible.
    remember->setChecked(false);
    remember->hide();
}

void PasswordDialog::offer_saved(const QString& saved)
{
    // The field stays masked: a password line edit neither shows nor copies its text.
    password->setText(saved);
    // Selecting it all makes the first key typed replace the saved secret.
    password->selectAll();
    offer_replacing();
}
