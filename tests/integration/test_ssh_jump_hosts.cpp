/*
 * Runs SshWorker sessions to a target that can be reached only through a chain of jump hosts,
 * checking login, host-key trust and error messages hop by hop. Each test builds a Session from
 * the target profile and the list from saved_hops, then waits for an event or for shell output. It
 * then checks the first "SSH error: " event, the dialogs recorded by dialogs::script, the
 * known_hosts file and the sshd logs held by net_. init() clears stored data and calls
 * net_.trust_all() before each test, so tests that rewrite known_hosts or save passwords start
 * from the same state.
 */
#include "common/constants.h"
#include "profiles/jump_hosts.h"
#include "secrets/credential_store.h"
#include "ssh/known_hosts.h"
#include "ssh/login_prompts.h"
#include "ssh/ssh_worker.h"
#include "support/jump_topology.h"
#include "support/modal.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"
#include "widgets/password_dialog.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

// Bound in milliseconds for each wait: for an event, for output and for the worker to stop.
const int LONG_WAIT_MS = 60000;

// Everything one worker reported, in order, and its questions answered as the view does.
class Session : public QObject {
public:
    Session(const ConnectionPtr& target, std::vector<JumpHop> hops)
        : worker(std::make_unique<SshWorker>(*target, QString()))
    {
        // Hops are handed over before start(), so the chain is in place when the thread begins. An
        // empty list, as in the direct test, makes the worker connect to the target itself.
        worker->set_jump_hosts(std::move(hops));
        const std::shared_ptr<LoginQuestions> questions = worker->questions();
        connect(worker.get(), &SshWorker::question_posted, this,
                [questions] { answer_open_question(nullptr, *questions); });
        connect(worker.get(), &SshWorker::state, this, [this](const QString& text) { events << text; });
        // Chunks are appended as they arrive, so a marker split across two signals is still found.
        connect(worker.get(), &SshWorker::output, this, [this](const QString& text) { output += text; });
        connect(worker.get(), &QThread::finished, this, [this] { events << "finished"; });
        worker->start();
    }
    ~Session() override
    {
        worker->stop();
        worker->wait(LONG_WAIT_MS);
    }
    // Returns true only if text arrived. It stops early once "finished" is seen, so waiting for
    // "finished" itself is true whenever the thread ended within the bound.
    bool wait_for_event(const QString& text)
    {
        QDeadlineTimer deadline(LONG_WAIT_MS);
        while (!events.contains(text) && !events.contains("finished") && !deadline.hasExpired())
            QTest::qWait(20);
        return events.contains(text);
    }
    bool wait_for_output(const QString& marker)
    {
        QDeadlineTimer deadline(LONG_WAIT_MS);
        while (!output.contains(marker) && !events.contains("finished") && !deadline.hasExpired())
            QTest::qWait(20);
        return output.contains(marker);
    }
    // Returns the first event that starts with "SSH error: ", in full, or an empty string when
    // there is none.
    QString error() const
    {
        for (const QString& event : events) {
            if (event.startsWith("SSH error: "))
                return event;
        }
        return {};
    }

    std::unique_ptr<SshWorker> worker;
    QStringList events;
    QString output;
};

std::vector<JumpHop> saved_hops(std::initializer_list<ConnectionPtr> profiles)
{
    std::vector<JumpHop> hops;
    // Hops keep the order given. The tests list the bastion first, as only its relayed port leads
    // into the namespace.
    for (const ConnectionPtr& c : profiles)
        hops.push_back(JumpHop{*c, true});
    return hops;
}

// Types `password` into the next password dialog and notes the hop it names.
void answer_password(QString& hop_shown, const QString& password, bool remember = false)
{
    on_next_modal([&hop_shown, password, remember](QDialog* dialog) {
        auto* prompt = qobject_cast<PasswordDialog*>(dialog);
        QVERIFY(prompt);
        // The label named "hop" is optional; without it, hop_shown keeps its value. Ok is always
        // pressed, so this helper never cancels.
        if (auto* hop = prompt->findChild<QLabel*>("hop"))
            hop_shown = hop->text();
        prompt->password->setText(password);
        prompt->remember->setChecked(remember);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
}

QByteArray known_hosts_bytes()
{
    QFile file(known_hosts_path());
    // A missing or unreadable file yields empty bytes, so before/after comparisons still hold when
    // no file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// SSH sessions through jump hosts, against sshd instances in a network namespace that only the
// bastion's relayed port leads into.
class JumpHostsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void the_target_cannot_be_reached_directly();
    void through_one_hop();
    void through_two_hops_each_with_its_own_login();
    void a_hop_prompt_names_the_hop_and_saves_when_ticked();
    void first_use_of_a_hop_asks_naming_it();
    void wrong_password_names_the_hop();
    void changed_key_on_a_hop_blocks();
    void unreachable_next_hop_names_the_hop_that_failed();

private:
    JumpTopology net_;
};

void JumpHostsTest::initTestCase()
{
    // If the topology cannot be built, the whole case is skipped, with net_'s error as the reason.
    if (!net_.start())
        QSKIP(qPrintable("No jump host topology here: " + net_.error()));
    // With no agent socket, hops and target log in only with what their profiles and the
    // credential store provide.
    qunsetenv("SSH_AUTH_SOCK");
}

void JumpHostsTest::init()
{
    test_environment().clear_data();
    net_.trust_all();
    dialogs::script::begin();
}

void JumpHostsTest::cleanup() { dialogs::script::end(); }

void JumpHostsTest::the_target_cannot_be_reached_directly()
{
    Session direct(net_.target_profile(), {});
    QVERIFY(direct.wait_for_event("finished"));
    QCOMPARE(direct.error(), QString("SSH error: Could not connect to 127.0.0.1 port %1: Connection refused")
                                 .arg(net_.target.port()));
}

void JumpHostsTest::through_one_hop()
{
    Session session(net_.target_profile(), saved_hops({net_.bastion_profile()}));
    QVERIFY2(session.wait_for_event("Connected"), qPrintable(session.events.join(" | ")));
    // The shell expands $((40+2)), so "jump42" appears only in the command's output, never in the
    // echoed input line.
    session.worker->send("echo jump$((40+2))\n");
    QVERIFY(session.wait_for_output("jump42"));
    QVERIFY(dialogs::script::asked().empty());
    // The target saw the bastion connect, from inside the namespace.
    QVERIFY(net_.target.log().contains("Accepted publickey"));
    // "direct-tcpip" in the bastion's log shows the onward connection was forwarded through it.
    QVERIFY(net_.bastion.log().contains("direct-tcpip"));
}

void JumpHostsTest::through_two_hops_each_with_its_own_login()
{
    const ConnectionPtr inner = net_.inner_profile();
    // The password is saved before the session starts, so the inner hop logs in without a dialog,
    // which the empty asked() list confirms.
    save_password(*inner, SshdFixture::password());
    Session session(net_.target_profile(), saved_hops({net_.bastion_profile(), inner}));
    QVERIFY2(session.wait_for_event("Connected"), qPrintable(session.events.join(" | ")));
    session.worker->send("echo two$((1+1))hops\n");
    QVERIFY(session.wait_for_output("two2hops"));
    QVERIFY(dialogs::script::asked().empty());
    QVERIFY(net_.inner.log().contains("Accepted password for " + net_.inner.password_user()));
}

void JumpHostsTest::a_hop_prompt_names_the_hop_and_saves_when_ticked()
{
    const ConnectionPtr inner = net_.inner_profile();
    QString hop_shown;
    answer_password(hop_shown, SshdFixture::password(), true);
    Session session(net_.target_profile(), saved_hops({net_.bastion_profile(), inner}));
    QVERIFY2(session.wait_for_event("Connected"), qPrintable(session.events.join(" | ")));
    QCOMPARE(hop_shown, QString("Jump host inner (127.0.0.1:%1)").arg(net_.inner.port()));
    QCOMPARE(read_password(*inner), std::optional<QString>(SshdFixture::password()));
}

void JumpHostsTest::first_use_of_a_hop_asks_naming_it()
{
    // Only the target is trusted: the bastion's key is asked about when the chain reaches it.
    QFile file(known_hosts_path());
    // Truncating leaves only the target's entry and drops whatever init() trusted.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(net_.known_hosts_line(net_.target, net_.target.port()).toUtf8() + '\n');
    file.close();
    dialogs::script::yes();
    Session session(net_.target_profile(), saved_hops({net_.bastion_profile()}));
    QVERIFY2(session.wait_for_event("Connected"), qPrintable(session.events.join(" | ")));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    const dialogs::Request& asked = dialogs::script::asked().front();
    QCOMPARE(asked.kind, dialogs::Kind::Question);
    QCOMPARE(asked.title, QString("Trust SSH host?"));
    // Builds the fingerprint the dialog shows. The base64 key blob (the second field of the host
    // key line) is decoded, hashed with SHA-256, and re-encoded as base64 without trailing "=",
    // then prefixed with "SHA256:".
    const QString fingerprint = "SHA256:" + QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromBase64(net_.bastion.host_key_line("ed25519").section(' ', 1).toLatin1()),
                                 QCryptographicHash::Sha256).toBase64(QByteArray::OmitTrailingEquals));
    QCOMPARE(asked.text, QString("First connection to jump host bastion (127.0.0.1:%1).\n\nssh-ed25519 fingerprint:\n"
                                 "%2\n\nTrust and save this host key?")
                             .arg(net_.bastion_port())
                             .arg(fingerprint));
    // Accepting stores the bastion's entry under its relayed port.
    QVERIFY(known_hosts_bytes().contains(net_.known_hosts_line(net_.bastion, net_.bastion_port()).toUtf8()));

    // Declined, nothing is stored and the chain stops at the hop.
    test_environment().clear_data();
    // The data folder is recreated after clear_data() so the known_hosts file can be opened for
    // writing again.
    QDir().mkpath(constants().DATA_DIR);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(net_.known_hosts_line(net_.target, net_.target.port()).toUtf8() + '\n');
    file.close();
    const QByteArray before = known_hosts_bytes();
    dialogs::script::no();
    Session declined(net_.target_profile(), saved_hops({net_.bastion_profile()}));
    QVERIFY(declined.wait_for_event("finished"));
    // The prefix names the hop that stopped the chain. The key is reported under the [host]:port
    // form that known_hosts uses for non-default ports.
    QCOMPARE(declined.error(), QString("SSH error: Jump host bastion (127.0.0.1:%1): The ssh-ed25519 host key "
                                       "of [127.0.0.1]:%1 was not trusted")
                                   .arg(net_.bastion_port()));
    QCOMPARE(known_hosts_bytes(), before);
}

void JumpHostsTest::wrong_password_names_the_hop()
{
    const ConnectionPtr inner = net_.inner_profile();
    // The wrong password is saved, not typed, so the session ends on the inner server's refusal,
    // and the error is prefixed with that hop.
    save_password(*inner, "not the password");
    Session session(net_.target_profile(), saved_hops({net_.bastion_profile(), inner}));
    QVERIFY(session.wait_for_event("finished"));
    QCOMPARE(session.error(), QString("SSH error: Jump host inner (127.0.0.1:%1): Authentication failed: the "
                                      "server refused the password")
                                  .arg(net_.inner.port()));
    QVERIFY(!session.events.contains("Connected"));
}

void JumpHostsTest::changed_key_on_a_hop_blocks()
{
    // The inner hop's entry holds the bastion's key: the inner hop presents another.
    QFile file(known_hosts_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Writes three entries: the bastion as usual, inner's name paired with the bastion's ed25519
    // key, and the target. Only inner's check can fail.
    file.write((net_.known_hosts_line(net_.bastion, net_.bastion_port()) + "\n" +
                known_hosts_entry_name("127.0.0.1", net_.inner.port()) + " " +
                net_.bastion.host_key_line("ed25519") + "\n" +
                net_.known_hosts_line(net_.target, net_.target.port()) + "\n")
                   .toUtf8());
    file.close();
    const QByteArray before = known_hosts_bytes();
    // No password is asked for a hop whose key is refused.
    const int log_before = net_.inner.log().size();
    Session session(net_.target_profile(), saved_hops({net_.bastion_profile(), net_.inner_profile()}));
    QVERIFY(session.wait_for_event("finished"));
    QCOMPARE(session.error(), QString("SSH error: Jump host inner (127.0.0.1:%1): The ssh-ed25519 host key of "
                                      "[127.0.0.1]:%1 has changed; the connection is refused")
                                  .arg(net_.inner.port()));
    // The Critical warning is the only dialog, so no trust question and no password dialog
    // appeared.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QCOMPARE(dialogs::script::asked().front().kind, dialogs::Kind::Critical);
    QCOMPARE(dialogs::script::asked().front().text,
             QString("SSH HOST KEY CHANGED for jump host inner (127.0.0.1:%1). Connection blocked to prevent "
                     "a possible interception attack.")
                 .arg(net_.inner.port()));
    // A changed key leaves the file byte for byte as it was; no replacement entry is written.
    QCOMPARE(known_hosts_bytes(), before);
    QVERIFY(!net_.inner.log().mid(log_before).contains("Accepted"));
}

void JumpHostsTest::unreachable_next_hop_names_the_hop_that_failed()
{
    // A port nothing listens on inside the namespace.
    ConnectionPtr gone = net_.inner_profile();
    gone->name = "gone";
    gone->port = net_.bastion_port();
    Session session(net_.target_profile(), saved_hops({net_.bastion_profile(), gone}));
    QVERIFY(session.wait_for_event("finished"));
    const QString expected = QString("SSH error: Jump host gone (127.0.0.1:%1): Could not open a connection to "
                                     "127.0.0.1 port %1: ")
                                 .arg(net_.bastion_port());
    // The reason after the prefix comes from the failed connection and may vary, so only the part
    // naming the hop "gone" and its address is compared.
    QVERIFY2(session.error().startsWith(expected), qPrintable(session.error()));
}

KESTRUNE_TEST_MAIN(JumpHostsTest)
#include "test_ssh_jump_hosts.moc"
