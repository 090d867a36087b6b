/*
 * Shows the dialogs behind each LoginQuestions question on the GUI thread. answer_open_question
 * takes the posted question and replies with answer_login_question, which dispatches by kind. A
 * trusted host key is added to the product's known_hosts, and a refused one is only reported. A
 * secret comes from the credential store, or from a PasswordDialog that may save what is typed.
 */
#include "ssh/login_prompts.h"

#include "common/constants.h"
#include "common/failure.h"
#include "platform/private_files.h"
#include "secrets/credential_store.h"
#include "ssh/host_key_check.h"
#include "ssh/host_key_trust.h"
#include "widgets/dialogs.h"
#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>

namespace {

// "jump host bastion (10.0.0.5:22)" in the middle of a sentence, or the entry name.
QString who(const LoginQuestions::Question& question)
{
    if (question.hop.isEmpty())
        return question.entry_name;
    // Lower-cases only the first letter, so "Jump host x" becomes "jump host x" inside a sentence.
    return question.hop.left(1).toLower() + question.hop.mid(1);
}

bool trust_and_store(QWidget* parent, const LoginQuestions::Question& question)
{
    if (!dialogs::question(parent, HOST_KEY_TRUST_TITLE, host_key_trust_question(who(question), question.key)))
        return false;
    try {
        // The data folder is created as a private folder before the store is written. A failure
        // there shows the same error dialog as a failed save and answers no.
        const platform::Outcome<> folder = platform::make_private_folder(constants().DATA_DIR);
        if (!folder.ok())
            throw Failure(folder.error());
        const QString path = known_hosts_path();
        // A missing file starts an empty store; an existing file that fails to load throws, and
        // the store is not saved.
        KnownHosts store = QFileInfo::exists(path) ? KnownHosts::load(path) : KnownHosts();
        store.add(question.entry_name, question.key);
        store.save(path);
        return true;
    } catch (const Failure& failure) {
        dialogs::critical(parent, constants().APP_NAME, "SSH host verification failed:\n" + failure.text());
        return false;
    }
}

void warn_refused(QWidget* parent, const LoginQuestions::Question& question)
{
    QString text;
    if (question.revoked)
        text = revoked_host_key_text(who(question));
    else if (question.hop.isEmpty())
        text = CHANGED_HOST_KEY_WARNING;
    else
        text = changed_host_key_text(who(question));
    dialogs::critical(parent, constants().APP_NAME, text);
}

LoginQuestions::Answer secret(QWidget* parent, const LoginQuestions::Question& question)
{
    if (question.saved) {
        // A saved secret answers at once with no dialog, and it is looked up only for profiles
        // whose secrets may be read.
        if (const std::optional<QString> saved = read_password(question.profile, question.secret_kind))
            return {true, *saved};
    }
    PasswordDialog dialog(parent, question.profile, question.secret_kind, question.hop, question.saved);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QString typed = dialog.password->text();
    if (question.saved && dialog.remember->isChecked()) {
        try {
            save_password(question.profile, typed, question.secret_kind);
        } catch (const Failure& failure) {
            dialogs::warning(parent, constants().APP_NAME, "Could not save password:\n" + failure.text());
        }
    }
    return {true, typed};
}

}  // namespace

LoginQuestions::Answer answer_login_question(QWidget* parent, const LoginQuestions::Question& question)
{
    switch (question.kind) {
    case LoginQuestions::Question::Kind::trust_host_key:
        return {trust_and_store(parent, question), QString()};
    case LoginQuestions::Question::Kind::refused_host_key:
        warn_refused(parent, question);
        return {};
    case LoginQuestions::Question::Kind::secret:
        return secret(parent, question);
    }
    // Reached only for a kind value outside the enum; it answers no.
    return {};
}

void answer_open_question(QWidget* parent, LoginQuestions& questions)
{
    if (const std::optional<LoginQuestions::Question> question = questions.take())
        questions.answer(answer_login_question(parent, *question));
}
