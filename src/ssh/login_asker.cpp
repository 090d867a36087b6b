/*
 * Builds the SshLogin of the session's server and of each jump hop, and turns the SSH client's
 * login callbacks into LoginQuestions answered on the GUI thread. questions_for gives the client
 * three callbacks, each filling a Question and passing it to ask. ask waits on LoginQuestions and
 * turns the pump while it waits, once set_pump has supplied one. jump_host_login first builds a
 * login with no secret, and asks for a PPK passphrase up front only when that build fails. It then
 * clears the password, or marks the key file, so that the client asks through the callbacks later.
 */
#include "ssh/login_asker.h"

#include "common/failure.h"
#include "secrets/credential_store.h"
#include "ssh/connection_pump.h"
#include "ssh/ppk_loader.h"

#include <QDir>

namespace {

bool uses_default_keys(const Connection& c)
{
    return !uses_private_key(c) && c.ssh_auth == AGENT_OR_DEFAULT_KEYS;
}

QString default_key_folder() { return QDir::home().filePath(".ssh"); }

}  // namespace

LoginAsker::LoginAsker(std::shared_ptr<LoginQuestions> questions, std::function<void()> posted)
    : questions_(std::move(questions)), posted_(std::move(posted))
{
}

std::optional<LoginQuestions::Answer> LoginAsker::ask(const LoginQuestions::Question& question)
{
    // With no pump yet, wait_turn stays empty, and LoginQuestions::ask then blocks on its
    // condition variable instead of turning a pump.
    std::function<void(std::chrono::milliseconds)> wait_turn;
    if (pump_)
        wait_turn = [this](std::chrono::milliseconds pause) { pump_->turn(pause); };
    return questions_->ask(question, posted_, wait_turn);
}

std::optional<QString> LoginAsker::secret(const QString& hop, const Connection& profile, bool saved,
                                          const QString& kind, const QString& key_file)
{
    LoginQuestions::Question question;
    question.kind = LoginQuestions::Question::Kind::secret;
    question.hop = hop;
    question.profile = profile;
    question.saved = saved;
    question.secret_kind = kind;
    question.key_file = key_file;
    const std::optional<LoginQuestions::Answer> answer = ask(question);
    // A dismissed dialog (yes false) and a stopped question set both give nullopt, which the
    // caller takes as no secret.
    if (!answer || !answer->yes)
        return std::nullopt;
    return answer->secret;
}

SshLoginQuestions LoginAsker::questions_for(const QString& hop, const Connection& profile, bool saved)
{
    SshLoginQuestions questions;
    questions.secret = [this, hop, profile, saved](const QString& kind, const QString& key_file) {
        return secret(hop, profile, saved, kind, key_file);
    };
    questions.trust = [this, hop](const QString& entry_name, const HostKey& key) {
        LoginQuestions::Question question;
        question.kind = LoginQuestions::Question::Kind::trust_host_key;
        question.hop = hop;
        question.entry_name = entry_name;
        question.key = key;
        const std::optional<LoginQuestions::Answer> answer = ask(question);
        return answer && answer->yes;
    };
    questions.refused = [this, hop](const QString& entry_name, const HostKey& key,
                                    HostKeyTrust::Verdict verdict) {
        LoginQuestions::Question question;
        question.kind = LoginQuestions::Question::Kind::refused_host_key;
        question.hop = hop;
        question.entry_name = entry_name;
        question.key = key;
        question.revoked = verdict == HostKeyTrust::Verdict::revoked;
        // The answer carries nothing here; the call only waits until the warning is dismissed or
        // the questions stop.
        ask(question);
    };
    return questions;
}

SshLogin profile_login(const Connection& c, const QString& secret)
{
    SshLogin login;
    login.host = c.host;
    login.port = c.port;
    login.username = c.username;
    const bool key = uses_private_key(c);
    // The agent is offered only when the profile wants it and does not log in with a key file.
    login.allow_agent = c.ssh_agent && !key;
    if (uses_default_keys(c))
        login.means = SshDefaultKeys{default_key_folder(),
                                     secret.isEmpty() ? std::nullopt : std::optional<QString>(secret)};
    else if (!key)
        login.means = SshPassword{secret};
    else if (c.ssh_key_path.endsWith(".ppk", Qt::CaseInsensitive))
        login.means = load_ppk_key(c.ssh_key_path, secret);
    else
        login.means = SshKeyFile{c.ssh_key_path,
                                 secret.isEmpty() ? std::nullopt : std::optional<QString>(secret)};
    return login;
}

SshLogin jump_host_login(const JumpHop& hop, LoginAsker& asker)
{
    const Connection& c = hop.profile;
    const QString label = jump_hop_label(hop);
    SshLogin login;
    try {
        // Tried with no secret first; a Failure from any profile other than a .ppk key is rethrown
        // unchanged.
        login = profile_login(c, QString());
    } catch (const Failure&) {
        // A PPK key is decrypted before the connection: its passphrase is asked for first.
        if (!uses_private_key(c) || !c.ssh_key_path.endsWith(".ppk", Qt::CaseInsensitive))
            throw;
        const std::optional<QString> passphrase =
            asker.secret(label, c, hop.saved, KIND_KEY_PASSPHRASE, c.ssh_key_path);
        if (!passphrase)
            throw Failure("Authentication cancelled: no passphrase was given");
        login = profile_login(c, *passphrase);
    }
    // Secrets are asked for once the hop's key is trusted, and a key file's passphrase only
    // when the file needs one.
    if (auto* password = std::get_if<SshPassword>(&login.means))
        password->password.reset();
    else if (auto* file = std::get_if<SshKeyFile>(&login.means))
        file->ask_passphrase = true;
    // The questions carry the hop's label, so each dialog names the jump host rather than the
    // session's server.
    login.questions = asker.questions_for(label, c, hop.saved);
    return login;
}
