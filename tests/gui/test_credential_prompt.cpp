/*
 * Drives CredentialPrompt through its dialogs and checks what it returns, what it shows and what
 * it stores. Each test builds a PromptFixture, appends a shared Connection to its ProfileStore,
 * and queues answers before making the blocking call. answer_password_dialog hooks the next modal
 * PasswordDialog and records what it showed into a Typed. dialogs::script answers the user-name
 * input and records warnings in asked(). init clears stored data and starts a fresh script before
 * each test, and cleanup ends it. Results are then checked with read_password and by reading the
 * profile file back from disk.
 */
#include "common/constants.h"
#include "platform/texts.h"
#include "profiles/profile_file.h"
#include "profiles/profile_store.h"
#include "secrets/credential_store.h"
#include "sessions/credential_prompt.h"
#include "support/memory_secret_services.h"
#include "support/modal.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"
#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

// Registers std::optional<QString> with the meta-type system. Without this, QTest::addColumn and
// QFETCH could not carry it as the expected-result column in
// refused_saved_secret_is_offered_masked_data.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A snapshot of one PasswordDialog as it first appeared, taken before the typed answer changes it.
// One instance may be reused across several dialogs in a test, and each answer overwrites every
// field.
struct Typed {
    QString label_row;
    QString field_label;
    QString title;
    int minimum_width = 0;
    bool echo_password = false;
    bool remember_ticked = false;
    QString remember_text;
    bool remember_shown = false;
    QString shown;  // the field's text when the dialog opened
    // True when the selection equals the whole field text. With an empty field, "" equals "", so
    // this also comes out true even when nothing is selected.
    bool shown_selected = false;
};

// Stands for "type nothing" in answer_password_dialog.
const QString KEEP_WHAT_IS_SHOWN = "\x01keep";

// Answers the next password dialog: looks at it, types `secret`, sets the save box, then
// presses Ok (or Cancel).
void answer_password_dialog(Typed& seen, const QString& secret, bool remember, bool ok = true)
{
    // Captures seen by reference, so the caller's Typed must outlive the dialog. The secret and
    // flags are copied, so temporaries passed in are fine.
    on_next_modal([&seen, secret, remember, ok](QDialog* dialog) {
        auto* password_dialog = qobject_cast<PasswordDialog*>(dialog);
        // On failure, QVERIFY returns from this lambda, so nothing below runs for that dialog.
        QVERIFY(password_dialog);
        auto* form = qobject_cast<QFormLayout*>(dialog->layout());
        // Assumes the dialog's form layout puts the spanning heading label in row 0 and the
        // field's label in the label column of row 1.
        seen.label_row = qobject_cast<QLabel*>(form->itemAt(0, QFormLayout::SpanningRole)->widget())->text();
        seen.field_label = qobject_cast<QLabel*>(form->itemAt(1, QFormLayout::LabelRole)->widget())->text();
        seen.title = dialog->windowTitle();
        seen.minimum_width = dialog->minimumWidth();
        seen.echo_password = password_dialog->password->echoMode() == QLineEdit::Password;
        seen.remember_ticked = password_dialog->remember->isChecked();
        seen.remember_text = password_dialog->remember->text();
        seen.remember_shown = !password_dialog->remember->isHidden();
        seen.shown = password_dialog->password->text();
        // Compares the selection with the text read just above, before any typing replaces it.
        seen.shown_selected = password_dialog->password->selectedText() == seen.shown;
        // The sentinel leaves the pre-filled text untouched, so Ok hands back whatever the dialog
        // offered.
        if (secret != KEEP_WHAT_IS_SHOWN)
            password_dialog->password->setText(secret);
        // Set even when the box is hidden, so a hidden box can be checked to stay unticked.
        password_dialog->remember->setChecked(remember);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        // The chosen button is clicked through the dialog's own button box, so the dialog closes
        // through the same path a user's click would take.
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
}

// Writes a real three-byte file under the test home, so an SSH key path points at an existing
// regular file. The QFile closes when it goes out of scope at return.
QString make_key_file()
{
    const QString path = test_environment().home() + "/id_test";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("key");
    return path;
}

// The prompt as the session tabs hold it: its boxes parented to the window, a user name it asks
// for saved through the profile store.
struct PromptFixture {
    // Members are built in declaration order: the window and store exist before the prompt that
    // takes them, and the prompt is destroyed first.
    QWidget window;
    ProfileStore store{constants().CONNECTIONS_FILE, constants().OLD_DATA};
    CredentialPrompt prompt{store, &window};
};

}  // namespace

class CredentialPromptTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test. It wipes stored secrets and profiles and starts a new dialog script,
    // so scripted answers and asked() start out empty.
    void init()
    {
        test_environment().clear_data();
        dialogs::script::begin();
    }
    void cleanup() { dialogs::script::end(); }

    void asks_and_saves_by_kind_data();
    void asks_and_saves_by_kind();
    void saved_secret_is_returned_without_asking();
    void missing_user_name_is_asked_and_saved();
    void blank_or_cancelled_user_name_stops();
    void missing_key_file_warns_even_with_a_saved_passphrase();
    void unticked_box_saves_nothing();
    void cancelled_dialog_gives_nothing();
    void failed_save_warns_and_still_connects();
    void refused_saved_secret_is_offered_masked_data();
    void refused_saved_secret_is_offered_masked();
    void profile_in_no_list_offers_no_saving();
    void asking_again_starts_empty();
};

// One row per secret kind. "word" is the wording the dialog must use, and "kind" is the name the
// secret must be stored under.
void CredentialPromptTest::asks_and_saves_by_kind_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("key");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("kind");
    QTest::newRow("rdp") << "RDP" << false << "Password" << "password";
    QTest::newRow("ssh password") << "SSH" << false << "Password" << "password";
    QTest::newRow("ssh key") << "SSH" << true << "Private-key passphrase" << "key-passphrase";
}

void CredentialPromptTest::asks_and_saves_by_kind()
{
    QFETCH(QString, protocol);
    QFETCH(bool, key);
    QFETCH(QString, word);
    QFETCH(QString, kind);
    PromptFixture f;
    // The second argument is what the heading shows as the host. "<" and "&" in it and in the user
    // name check that the heading escapes HTML.
    auto c = std::make_shared<Connection>("box", "host<1>");
    // Appended before the fields are set; c is shared, so the later edits are what the store and
    // prompt see.
    f.store.append(c);
    c->protocol = protocol;
    c->username = "ann&co";
    // Only the key row gets an existing file. A missing key file stops the prompt with a warning,
    // as missing_key_file_warns_even_with_a_saved_passphrase shows.
    if (key)
        c->ssh_key_path = make_key_file();
    Typed seen;
    // The answer is queued first because credentials() blocks on the modal dialog.
    answer_password_dialog(seen, "s3cret", true);
    QCOMPARE(f.prompt.credentials(c), std::optional<QString>("s3cret"));
    QCOMPARE(seen.title, protocol + " credentials");
    QCOMPARE(seen.remember_text, platform::texts().save_secret);
    QCOMPARE(seen.minimum_width, 410);
    // "ann&co" becomes "ann&amp;co" and "host<1>" becomes "host&lt;1&gt;" inside the bold tags.
    QCOMPARE(seen.label_row, word + " for <b>ann&amp;co</b> on <b>host&lt;1&gt;</b>");
    QCOMPARE(seen.field_label, word);
    QVERIFY(seen.echo_password);
    QVERIFY(seen.remember_ticked);
    QVERIFY(seen.remember_shown);
    // Read back under the row's kind, so a key passphrase saved as a plain password would fail
    // here.
    QCOMPARE(read_password(*c, kind), std::optional<QString>("s3cret"));
    // The user name was set and saving worked, so no scripted input or warning was needed.
    QVERIFY(dialogs::script::asked().empty());
}

void CredentialPromptTest::saved_secret_is_returned_without_asking()
{
    PromptFixture f;
    auto c = std::make_shared<Connection>("box", "h");
    f.store.append(c);
    c->username = "ann";
    // An empty secret is still a saved one: it comes back as a present empty string, not nullopt,
    // and no dialog opens.
    save_password(*c, "");
    QCOMPARE(f.prompt.credentials(c), std::optional<QString>(QString("")));
    QVERIFY(dialogs::script::asked().empty());
}

void CredentialPromptTest::missing_user_name_is_asked_and_saved()
{
    PromptFixture f;
    auto c = std::make_shared<Connection>("box", "h");
    f.store.append(c);
    // The spaces around the answer check that the user name is trimmed before it is stored.
    dialogs::script::text("  ann  ");
    Typed seen;
    answer_password_dialog(seen, "pw", false, false);  // the secret prompt is then cancelled
    QCOMPARE(f.prompt.credentials(c), std::nullopt);
    // Only the user-name input goes through the script. The password dialog is answered by the
    // modal hook and is not recorded here.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& asked = dialogs::script::asked().front();
    QCOMPARE(asked.kind, dialogs::Kind::TextInput);
    QCOMPARE(asked.parent, &f.window);
    // No protocol was set, so the title shows "RDP".
    QCOMPARE(asked.title, QString("RDP username"));
    QCOMPARE(asked.text, QString("Username:"));
    QCOMPARE(asked.echo, QLineEdit::Normal);
    QCOMPARE(asked.initial, QString());
    QCOMPARE(c->username, QString("ann"));
    // The user name reached the profile file even though the secret prompt was cancelled.
    const LoadedProfiles saved = load_profile_file(constants().CONNECTIONS_FILE, constants().OLD_DATA);
    QCOMPARE(saved.connections.size(), 1);
    QCOMPARE(saved.connections[0]->username, QString("ann"));
}

// Both ways out end the attempt before any password dialog opens.
void CredentialPromptTest::blank_or_cancelled_user_name_stops()
{
    PromptFixture f;
    auto c = std::make_shared<Connection>("box", "h");
    f.store.append(c);
    // Spaces alone trim to an empty name and count as no answer.
    dialogs::script::text("   ");
    QCOMPARE(f.prompt.credentials(c), std::nullopt);
    dialogs::script::cancel();
    QCOMPARE(f.prompt.credentials(c), std::nullopt);
    QVERIFY(c->username.isEmpty());
    // Nothing was accepted, so the profile file is never written.
    QVERIFY(!QFile::exists(constants().CONNECTIONS_FILE));
}

// The key file is checked before the saved passphrase is used, so a saved passphrase cannot hide a
// missing file.
void CredentialPromptTest::missing_key_file_warns_even_with_a_saved_passphrase()
{
    PromptFixture f;
    auto c = std::make_shared<Connection>("box", "h");
    f.store.append(c);
    c->protocol = "SSH";
    c->username = "ann";
    c->ssh_key_path = test_environment().home() + "/moved-away";
    save_password(*c, "pass", "key-passphrase");
    QCOMPARE(f.prompt.credentials(c), std::nullopt);
    // The one recorded request is the warning; no password dialog was queued or shown.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& warning = dialogs::script::asked().front();
    QCOMPARE(warning.kind, dialogs::Kind::Warning);
    QCOMPARE(warning.title, QString("Tolvane Kestrune"));
    QCOMPARE(warning.text, QString("Select a valid SSH private-key file in the server settings."));
    // A folder is not a key file either.
    c->ssh_key_path = test_environment().home();
    // The folder exists but is not a regular file, so the call stops with nullopt again.
    QCOMPARE(f.prompt.credentials(c), std::nullopt);
}

void CredentialPromptTest::unticked_box_saves_nothing()
{
    PromptFixture f;
    auto c = std::make_shared<Connection>("box", "h");
    f.store.append(c);
    c->username = "ann";
    Typed seen;
    // An empty secret typed with the box unticked is returned as a present empty string.
    answer_password_dialog(seen, "", false);
    QCOMPARE(f.prompt.credentials(c), std::optional<QString>(QString("")));
    // Read with the default kind; nothing was stored under it.
    QCOMPARE(read_password(*c), std::nullopt);
}

void CredentialPromptTest::cancelled_dialog_gives_nothing()
{
    PromptFixture f;
    auto c = std::make_shared<Connection>("box", "h");
    f.store.append(c);
    c->username = "ann";
    Typed seen;
    // The box is ticked, but Cancel discards both the secret and the saving.
    answer_password_dialog(seen, "typed", true, false);
    QCOMPARE(f.prompt.credentials(c), std::nullopt);
    QCOMPARE(read_password(*c), std::nullopt);
}

void CredentialPromptTest::failed_save_warns_and_still_connects()
{
    // Constructed before the fixture and kept for the whole test, with both the credential store
    // and the protection service set to refuse.
    SecretServiceDoubles doubles;
    doubles.credentials->refuse_writes = true;
    doubles.protection->refuse_protect = true;
    PromptFixture f;
    auto c = std::make_shared<Connection>("box", "h");
    f.store.append(c);
    c->username = "ann";
    Typed seen;
    answer_password_dialog(seen, "typed", true);
    QCOMPARE(f.prompt.credentials(c), std::optional<QString>("typed"));
    // The failed save shows a single warning, parented to the fixture window, yet the typed secret
    // is still returned.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& warning = dialogs::script::asked().front();
    QCOMPARE(warning.kind, dialogs::Kind::Warning);
    QCOMPARE(warning.parent, &f.window);
    QCOMPARE(warning.title, QString("Tolvane Kestrune"));
    const QString opening = "Could not save password:\n" + platform::texts().credential_not_saved;
    QVERIFY2(warning.text.startsWith(opening), qPrintable(warning.text));
    // Text must follow the fixed opening, so the warning carries some detail beyond the shared
    // wording.
    QVERIFY(warning.text.size() > opening.size());
}

// "replace" is the state of the Replace box. "saved_after" is what read_password must return once
// the dialog has closed.
void CredentialPromptTest::refused_saved_secret_is_offered_masked_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<std::optional<QString>>("result");
    QTest::addColumn<QString>("saved_after");
    QTest::newRow("the saved one kept as it is") << KEEP_WHAT_IS_SHOWN << false << true
                                                 << std::optional<QString>("old-pw") << "old-pw";
    QTest::newRow("a new one for this connect only") << "new-pw" << false << true
                                                     << std::optional<QString>("new-pw") << "old-pw";
    QTest::newRow("a new one replaces the saved one") << "new-pw" << true << true
                                                      << std::optional<QString>("new-pw") << "new-pw";
    QTest::newRow("cancelled") << "new-pw" << true << false << std::optional<QString>() << "old-pw";
}

void CredentialPromptTest::refused_saved_secret_is_offered_masked()
{
    QFETCH(QString, typed);
    QFETCH(bool, replace);
    QFETCH(bool, ok);
    QFETCH(std::optional<QString>, result);
    QFETCH(QString, saved_after);
    PromptFixture f;
    auto c = std::make_shared<Connection>("box", "h");
    f.store.append(c);
    c->username = "ann";
    save_password(*c, "old-pw");
    // A fresh prompt marks nothing as refused. mark_refused then makes credentials() offer the
    // saved password instead of returning it.
    QVERIFY(!f.prompt.refused(c->id));
    f.prompt.mark_refused(c->id);
    Typed seen;
    answer_password_dialog(seen, typed, replace, ok);
    QCOMPARE(f.prompt.credentials(c), result);
    // The saved password is there to keep or type over, masked, and stays saved unless replaced.
    QCOMPARE(seen.shown, QString("old-pw"));
    QVERIFY(seen.shown_selected);
    QVERIFY(seen.echo_password);
    QCOMPARE(seen.remember_text, QString("Replace the saved password"));
    QVERIFY(!seen.remember_ticked);
    // Only a ticked Replace box with Ok overwrites "old-pw". Typing a new one unticked uses it for
    // this connect only.
    QCOMPARE(read_password(*c), std::optional<QString>(saved_after));
    // The refused mark is cleared only when the saved password was replaced. After a cancel or an
    // unticked Ok it stays set.
    QCOMPARE(f.prompt.refused(c->id), saved_after == "old-pw");
    // No dialog is queued for this call, so it passes only if the new saved password is returned
    // without asking.
    if (saved_after == "new-pw")  // a new saved password is handed over unasked again
        QCOMPARE(f.prompt.credentials(c), std::optional<QString>("new-pw"));
    QVERIFY(dialogs::script::asked().empty());
}

void CredentialPromptTest::profile_in_no_list_offers_no_saving()
{
    PromptFixture f;
    // Never appended to the store, so the prompt has no profile to save into.
    auto c = std::make_shared<Connection>("ann@h", "h");
    c->protocol = "SSH";
    Typed seen;
    // SSH with no user name, so the name is asked through the script before the password dialog.
    dialogs::script::text("ann");
    answer_password_dialog(seen, "typed", false);
    QCOMPARE(f.prompt.credentials(c), std::optional<QString>("typed"));
    QCOMPARE(c->username, QString("ann"));
    // The save box is hidden, and unticked, for a connection outside the store.
    QVERIFY(!seen.remember_shown);
    QVERIFY(!seen.remember_ticked);
    // Nothing is stored for it: neither the secret nor a profile file.
    QCOMPARE(read_password(*c), std::nullopt);
    // Contrast with missing_user_name_is_asked_and_saved: here the asked user name does not create
    // a profile file.
    QVERIFY(!QFile::exists(constants().CONNECTIONS_FILE));
}

void CredentialPromptTest::asking_again_starts_empty()
{
    PromptFixture f;
    auto c = std::make_shared<Connection>("box", "h");
    f.store.append(c);
    c->protocol = "SSH";
    c->username = "ann";
    Typed seen;
    answer_password_dialog(seen, "second", true);
    // ask_again adds the refusal line before the usual heading and starts with an empty field.
    QCOMPARE(f.prompt.ask_again(c), std::optional<QString>("second"));
    QCOMPARE(seen.label_row, QString("The server refused the password.<br>Password for <b>ann</b> on <b>h</b>"));
    QCOMPARE(seen.shown, QString());
    // With nothing saved yet, the save box starts ticked, so Ok stores "second".
    QVERIFY(seen.remember_ticked);
    QCOMPARE(read_password(*c), std::optional<QString>("second"));

    // With a password saved, asking again offers to replace it rather than saving over it.
    answer_password_dialog(seen, "third", false);
    // The same Typed is reused and overwritten by this second dialog.
    QCOMPARE(f.prompt.ask_again(c), std::optional<QString>("third"));
    // Unlike credentials() after mark_refused, ask_again does not pre-fill the saved password.
    QCOMPARE(seen.shown, QString());
    QCOMPARE(seen.remember_text, QString("Replace the saved password"));
    QVERIFY(!seen.remember_ticked);
    // The Replace box was left unticked, so "third" is used once and "second" stays saved.
    QCOMPARE(read_password(*c), std::optional<QString>("second"));
    answer_password_dialog(seen, "", false, false);
    // Cancel on a repeat ask returns nullopt.
    QCOMPARE(f.prompt.ask_again(c), std::nullopt);
}

KESTRUNE_TEST_MAIN(CredentialPromptTest)
#include "test_credential_prompt.moc"
