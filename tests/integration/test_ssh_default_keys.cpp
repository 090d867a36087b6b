/*
 * Runs the "Agent / default keys" login of SshWorker against a real sshd and ssh-agent, then reads
 * the server log to see which keys were offered and in what order. Each test builds a profile with
 * profile(), places keys, starts an Attempt and checks its events. It also checks the password
 * dialogs answered through answer_prompt, the dialogs recorded by dialogs::script, and what the
 * credential store kept. init() empties ~/.ssh and unsets SSH_AUTH_SOCK, so a test sees an agent
 * only if it starts agent_, and cleanup() stops it again.
 */
#include "secrets/credential_store.h"
#include "ssh/login_prompts.h"
#include "ssh/ssh_worker.h"
#include "support/key_tools.h"
#include "support/modal.h"
#include "support/ssh_session_setup.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"
#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

// Upper bound in milliseconds for each wait, both for an outcome and for the worker thread to end.
const int LONG_WAIT_MS = 60000;

// One connection attempt; its questions are answered as the session view answers them.
class Attempt : public QObject {
public:
    Attempt(const Connection& c, const QString& secret) : worker(std::make_unique<SshWorker>(c, secret))
    {
        // The lambda holds its own shared_ptr copy, which keeps the LoginQuestions alive for as
        // long as the connection exists.
        const std::shared_ptr<LoginQuestions> questions = worker->questions();
        connect(worker.get(), &SshWorker::question_posted, this,
                [questions] { answer_open_question(nullptr, *questions); });
        // Signals emitted on the worker thread are queued to this object, so they reach events
        // only while the test spins the event loop, as outcome() does with QTest::qWait.
        connect(worker.get(), &SshWorker::state, this, [this](const QString& text) { events << text; });
        connect(worker.get(), &QThread::finished, this, [this] { events << "finished"; });
        worker->start();
    }
    // Stopping and waiting before the unique_ptr deletes the worker keeps a running QThread from
    // being destroyed.
    ~Attempt() override
    {
        worker->stop();
        worker->wait(LONG_WAIT_MS);
    }
    // Waits for "Connected" or the end; then stops the session.
    QStringList outcome()
    {
        // Polls every 20 ms until "Connected", the thread's end, or the deadline. A timeout is not
        // reported; the list is returned as is, and the caller's checks fail.
        QDeadlineTimer deadline(LONG_WAIT_MS);
        while (!events.contains("Connected") && !events.contains("finished") && !deadline.hasExpired())
            QTest::qWait(20);
        worker->stop();
        worker->wait(LONG_WAIT_MS);
        // Lets queued signals sent before the thread ended, such as the "finished" entry, be
        // delivered before the list is returned.
        QTest::qWait(50);
        return events;
    }

    std::unique_ptr<SshWorker> worker;
    QStringList events;
};

// What answer_prompt saw: the number of password dialogs it handled, and the label of the form's
// row 1, e.g. "Password" or "Passphrase of id_ed25519".
struct Prompted {
    int count = 0;
    QString field_label;
};

// Answers the next password dialog with `secret` (or cancels it when absent).
void answer_prompt(Prompted& prompted, const std::optional<QString>& secret, bool remember)
{
    // prompted is captured by reference, so it must outlive the dialog. With no secret, the field
    // is left empty and Cancel is pressed.
    on_next_modal([&prompted, secret, remember](QDialog* dialog) {
        auto* prompt = qobject_cast<PasswordDialog*>(dialog);
        QVERIFY(prompt);
        ++prompted.count;
        auto* form = qobject_cast<QFormLayout*>(dialog->layout());
        prompted.field_label = qobject_cast<QLabel*>(form->itemAt(1, QFormLayout::LabelRole)->widget())->text();
        prompt->password->setText(secret.value_or(QString()));
        prompt->remember->setChecked(remember);
        dialog->findChild<QDialogButtonBox*>()
            ->button(secret ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            ->click();
    });
}

QString fingerprint_of(const QString& public_key_file)
{
    // ssh-keygen -l prints "bits fingerprint comment (type)", so the second space-separated field
    // is the SHA256: fingerprint that the sshd log shows.
    const key_tools::Run run = key_tools::run("ssh-keygen", {"-l", "-E", "sha256", "-f", public_key_file});
    return QString::fromUtf8(run.output).section(' ', 1, 1);
}

}  // namespace

// "Agent / default keys": the agent's keys, then ~/.ssh/id_ed25519, id_ecdsa and id_rsa (a
// passphrase asked once per key), then a password; against a real sshd and ssh-agent.
class SshDefaultKeysTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void agent_key_comes_first();
    void default_key_after_the_agents();
    void passphrase_is_asked_once_and_saved_when_ticked();
    void refused_key_asks_no_passphrase_and_the_password_comes_last();
    void cancelled_password_ends_the_attempt();
    void password_profiles_never_try_default_keys();

private:
    ConnectionPtr profile(bool key_user) const;
    // Puts a key of the setup, or a key file of its own, at ~/.ssh/<name>.
    void place_default_key(const QString& source, const QString& name = "id_ed25519") const;
    QString ssh_folder() const { return test_environment().home() + "/.ssh"; }
    int log_position(const QString& text, int from = 0) const;

    SshSessionSetup setup_;
    SshAgentFixture agent_;
    QTemporaryDir own_keys_;
};

void SshDefaultKeysTest::initTestCase()
{
    QVERIFY2(setup_.start(), qPrintable(setup_.error()));
    if (!setup_.sshd.has_password_user())
        QSKIP("The password account needs root.");
    // Made fresh here, so the server cannot hold it. An empty QString is the helper's success
    // result, and no test types the passphrase "unused".
    QCOMPARE(key_tools::make_openssh_key(own_keys_.filePath("locked_stranger"), "ed25519", "unused"), QString());
}

void SshDefaultKeysTest::init()
{
    // Each test starts from empty stored data and an empty ~/.ssh, so only keys the test places
    // act as default keys.
    test_environment().clear_data();
    QDir(ssh_folder()).removeRecursively();
    QDir().mkpath(ssh_folder());
    setup_.trust({setup_.sshd.port()});
    qunsetenv("SSH_AUTH_SOCK");
    dialogs::script::begin();
}

void SshDefaultKeysTest::cleanup()
{
    dialogs::script::end();
    agent_.stop();
    qunsetenv("SSH_AUTH_SOCK");
    QDir(ssh_folder()).removeRecursively();
}

// key_user switches to the account that accepts the setup's keys. Otherwise the setup's username
// stays, which the tests log in to with SshdFixture::password().
ConnectionPtr SshDefaultKeysTest::profile(bool key_user) const
{
    ConnectionPtr c = setup_.profile(QString());
    c->ssh_auth = "Agent / default keys";
    c->ssh_agent = true;
    if (key_user)
        c->username = setup_.sshd.key_user();
    return c;
}

void SshDefaultKeysTest::place_default_key(const QString& source, const QString& name) const
{
    const QString target = ssh_folder() + "/" + name;
    // QFile::copy does not overwrite an existing file, so any earlier key and its .pub are removed
    // first.
    QFile::remove(target);
    QFile::remove(target + ".pub");
    QVERIFY(QFile::copy(source, target));
    QVERIFY(QFile::copy(source + ".pub", target + ".pub"));
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

int SshDefaultKeysTest::log_position(const QString& text, int from) const
{
    // Gives the offset of text in the sshd log at or after from, or -1 if it is absent. Passing
    // the log size taken before an attempt limits the search to that attempt's lines.
    return setup_.sshd.log().indexOf(text, from);
}

void SshDefaultKeysTest::agent_key_comes_first()
{
    QVERIFY2(agent_.start(), qPrintable(agent_.error()));
    QVERIFY2(agent_.add_key(setup_.key("id_ed25519")), qPrintable(agent_.error()));
    qputenv("SSH_AUTH_SOCK", agent_.socket_path().toLocal8Bit());
    place_default_key(setup_.key("stranger"));
    const int before = setup_.sshd.log().size();
    Attempt attempt(*profile(true), QString());
    QVERIFY(attempt.outcome().contains("Connected"));
    QVERIFY(dialogs::script::asked().empty());
    const QString accepted = "Accepted publickey for " + setup_.sshd.key_user();
    const int at = log_position(accepted, before);
    QVERIFY(at >= 0);
    // The search starts at the "Accepted publickey" line, which ties that login to the agent's
    // key.
    QVERIFY(setup_.sshd.log().indexOf(fingerprint_of(setup_.key("id_ed25519") + ".pub"), at) >= 0);
    // The default key, which the server would refuse, was never offered.
    QCOMPARE(log_position(fingerprint_of(setup_.key("stranger") + ".pub"), before), -1);
}

void SshDefaultKeysTest::default_key_after_the_agents()
{
    QVERIFY2(agent_.start(), qPrintable(agent_.error()));
    // Here the agent holds the key the server refuses, and the default key is the accepted one.
    // Both must appear in the log, and their offsets give the order.
    QVERIFY2(agent_.add_key(setup_.key("stranger")), qPrintable(agent_.error()));
    qputenv("SSH_AUTH_SOCK", agent_.socket_path().toLocal8Bit());
    place_default_key(setup_.key("id_ed25519"));
    const int before = setup_.sshd.log().size();
    Attempt attempt(*profile(true), QString());
    QVERIFY(attempt.outcome().contains("Connected"));
    QVERIFY(dialogs::script::asked().empty());
    const int agent_key = log_position(fingerprint_of(setup_.key("stranger") + ".pub"), before);
    const int default_key = log_position(fingerprint_of(setup_.key("id_ed25519") + ".pub"), before);
    QVERIFY(agent_key >= 0 && default_key >= 0);
    QVERIFY2(agent_key < default_key, "the agent's key is offered before the default key");
}

void SshDefaultKeysTest::passphrase_is_asked_once_and_saved_when_ticked()
{
    // A passphrase-protected key is placed under the default name, and no agent runs, so it is the
    // only key tried.
    place_default_key(setup_.key("locked_ed25519"));
    const ConnectionPtr c = profile(true);
    Prompted prompted;
    answer_prompt(prompted, SshSessionSetup::key_passphrase(), true);
    {
        Attempt attempt(*c, QString());
        QVERIFY2(attempt.outcome().contains("Connected"), qPrintable(attempt.events.join(" | ")));
    }
    QCOMPARE(prompted.count, 1);
    QCOMPARE(prompted.field_label, QString("Passphrase of id_ed25519"));
    // remember was ticked, so the passphrase is stored under "key-passphrase/" plus the key's file
    // name.
    QCOMPARE(read_password(*c, "key-passphrase/id_ed25519"), std::optional<QString>(SshSessionSetup::key_passphrase()));
    // The next time the saved passphrase opens the key without a word.
    Attempt again(*c, QString());
    QVERIFY(again.outcome().contains("Connected"));
    QCOMPARE(prompted.count, 1);
    // Forgetting the profile's secrets forgets it too.
    QVERIFY(delete_password(*c).removed);
    QCOMPARE(read_password(*c, "key-passphrase/id_ed25519"), std::nullopt);
}

void SshDefaultKeysTest::refused_key_asks_no_passphrase_and_the_password_comes_last()
{
    // The fresh locked key sits in the id_ecdsa slot, but the profile uses the password account.
    // The public key is refused before its passphrase is needed, leaving the password as the one
    // prompt.
    place_default_key(own_keys_.filePath("locked_stranger"), "id_ecdsa");
    Prompted prompted;
    answer_prompt(prompted, SshdFixture::password(), false);
    Attempt attempt(*profile(false), QString());
    QVERIFY2(attempt.outcome().contains("Connected"), qPrintable(attempt.events.join(" | ")));
    QCOMPARE(prompted.count, 1);
    QCOMPARE(prompted.field_label, QString("Password"));
    QVERIFY(setup_.sshd.log().contains("Accepted password for " + setup_.sshd.password_user()));
    // Not saved: the box was left unticked.
    QCOMPARE(read_password(*profile(false)), std::nullopt);
}

void SshDefaultKeysTest::cancelled_password_ends_the_attempt()
{
    Prompted prompted;
    // With no agent and no default key, the password is the only method left, and its dialog is
    // cancelled.
    answer_prompt(prompted, std::nullopt, false);
    Attempt attempt(*profile(false), QString());
    const QStringList events = attempt.outcome();
    QCOMPARE(prompted.count, 1);
    QVERIFY2(events.contains("SSH error: Authentication cancelled: no password was given"), qPrintable(events.join(" | ")));
    QVERIFY(!events.contains("Connected"));
}

void SshDefaultKeysTest::password_profiles_never_try_default_keys()
{
    place_default_key(setup_.key("id_ed25519"));
    ConnectionPtr c = profile(true);
    // The agent is off and id_ed25519 is in place, so a missing fingerprint shows the key was
    // never offered. The wrong secret is passed directly, so no dialog is expected.
    c->ssh_auth = "Password";
    c->ssh_agent = false;
    const int before = setup_.sshd.log().size();
    Attempt attempt(*c, "not the password");
    const QStringList events = attempt.outcome();
    QVERIFY(events.contains("SSH error: Authentication failed: the server refused the password"));
    QCOMPARE(log_position(fingerprint_of(setup_.key("id_ed25519") + ".pub"), before), -1);
    QVERIFY(dialogs::script::asked().empty());
}

KESTRUNE_TEST_MAIN(SshDefaultKeysTest)
#include "test_ssh_default_keys.moc"
