#include "ssh/ssh_login.h"

#include "common/failure.h"
#include "secrets/credential_store.h"
#include "ssh/ssh_agent_login.h"
#include "ssh/ssh_session_core.h"

#include <openssl/crypto.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const std::chrono::seconds AUTHENTICATION_TIMEOUT(10);

// A copy of a secret as UTF-8 that is wiped when it goes.
class Utf8Secret {
public:
    explicit Utf8Secret(const QString& text) : bytes_(text.toUtf8()) {}
    ~Utf8Secret() { OPENSSL_cleanse(bytes_.data(), std::size_t(bytes_.size())); }
    Utf8Secret(const Utf8Secret&) = delete;
    Utf8Secret& operator=(const Utf8Secret&) = delete;
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// The steps of one login, each repeated until the server has answered, within a time limit
// that starts again after each answer of the user's.
class LoginSteps {
public:
    explicit LoginSteps(SshSessionCore& core) : core_(core), lock_(core.mutex) { restart_clock(); }

    int run(const std::function<int()>& step)
    {
        for (;;) {
            if (core_.ended())
                throw Failure("The connection was closed during authentication");
            const int result = step();
            if (result != SSH_AUTH_AGAIN)
                return result;
            if (SshSessionCore::Clock::now() >= deadline_)
                throw Failure("Authentication timed out");
            core_.wait_turn(lock_, SshSessionCore::STEP_PAUSE);
        }
    }

    int milliseconds_left() const
    {
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline_ - SshSessionCore::Clock::now())
                       .count());
    }

    // Asks the user without holding the session.
    std::optional<QString> ask(const SshLogin& login, const QString& kind, const QString& key_file)
    {
        if (!login.questions.secret)
            return std::nullopt;
        lock_.unlock();
        std::optional<QString> answer;
        try {
            answer = login.questions.secret(kind, key_file);
        } catch (...) {
            lock_.lock();
            throw;
        }
        lock_.lock();
        restart_clock();
        return answer;
    }

private:
    void restart_clock() { deadline_ = SshSessionCore::Clock::now() + AUTHENTICATION_TIMEOUT; }

    SshSessionCore& core_;
    std::unique_lock<std::mutex> lock_;
    SshSessionCore::Clock::time_point deadline_;
};

// True when authenticated, false when the server said no; fails on anything else.
bool accepted(int result, ssh_session session, const QString& means)
{
    switch (result) {
    case SSH_AUTH_SUCCESS: return true;
    case SSH_AUTH_DENIED: return false;
    case SSH_AUTH_PARTIAL:
        throw Failure(QString("The server asks for more than %1 to log in").arg(means));
    case SSH_AUTH_AGAIN: throw Failure("Authentication timed out");
    default: throw Failure(QString("Authentication failed: %1").arg(ssh_get_error(session)));
    }
}

int with_key(LoginSteps& steps, ssh_session session, ssh_key key)
{
    return steps.run([&] { return ssh_userauth_publickey(session, nullptr, key); });
}

// Whether the server would take the key of a default key file, asked with its public half so
// that no passphrase is asked for a key the server would refuse. True when that cannot be told.
bool server_would_take(LoginSteps& steps, ssh_session session, const QString& path)
{
    ssh_key public_key = nullptr;
    if (ssh_pki_import_pubkey_file(QFile::encodeName(path + ".pub").constData(), &public_key) != SSH_OK)
        return true;
    const std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> owned(public_key, ssh_key_free);
    const int result = steps.run([&] { return ssh_userauth_try_publickey(session, nullptr, public_key); });
    return result == SSH_AUTH_SUCCESS;
}

// The key of a default key file, its passphrase asked once when it has one; nothing when the
// user declines or the passphrase does not open it.
std::optional<SshPrivateKey> default_key(LoginSteps& steps, const SshLogin& login,
                                         const QString& path, const QString& name)
{
    try {
        return SshPrivateKey::from_file(path, nullptr);
    } catch (const Failure&) {
    }
    const std::optional<QString> passphrase = steps.ask(login, default_key_passphrase_kind(name), path);
    if (!passphrase)
        return std::nullopt;
    const Utf8Secret secret(*passphrase);
    try {
        return SshPrivateKey::from_file(path, &secret.bytes());
    } catch (const Failure&) {
        return std::nullopt;
    }
}

// The agent's keys are tried before this; then each default key file, then a password.
int with_default_keys(LoginSteps& steps, const SshLogin& login, ssh_session session,
                      const SshDefaultKeys& keys)
{
    for (const QString& name : DEFAULT_KEY_FILE_NAMES) {
        const QString path = QDir(keys.folder).filePath(name);
        if (!QFileInfo(path).isFile())
            continue;
        if (!server_would_take(steps, session, path))
            continue;
        if (const std::optional<SshPrivateKey> key = default_key(steps, login, path, name)) {
            const int result = with_key(steps, session, key->handle());
            if (result != SSH_AUTH_DENIED)
                return result;
        }
    }
    if (ssh_userauth_list(session, nullptr) == 0) {
        // Which methods the server takes is known only once it has refused an attempt.
        const int none = steps.run([&] { return ssh_userauth_none(session, nullptr); });
        if (none != SSH_AUTH_DENIED)
            return none;
    }
    if (!(ssh_userauth_list(session, nullptr) & SSH_AUTH_METHOD_PASSWORD))
        return SSH_AUTH_DENIED;
    std::optional<QString> password = keys.password;
    if (!password)
        password = steps.ask(login, KIND_PASSWORD, QString());
    if (!password)
        throw Failure("Authentication cancelled: no password was given");
    const Utf8Secret secret(*password);
    return steps.run([&] { return ssh_userauth_password(session, nullptr, secret.bytes().constData()); });
}

// The key of a key file, with its passphrase; one asked for when the file needs one and the login
// may ask.
SshPrivateKey key_of_file(LoginSteps& steps, const SshLogin& login, const SshKeyFile& file)
{
    std::optional<Utf8Secret> passphrase;
    if (file.passphrase)
        passphrase.emplace(*file.passphrase);
    try {
        return SshPrivateKey::from_file(file.path, passphrase ? &passphrase->bytes() : nullptr);
    } catch (const Failure&) {
        if (file.passphrase || !file.ask_passphrase || !QFileInfo(file.path).isFile())
            throw;
    }
    const std::optional<QString> asked = steps.ask(login, KIND_KEY_PASSPHRASE, file.path);
    if (!asked)
        throw Failure("Authentication cancelled: no passphrase was given");
    const Utf8Secret secret(*asked);
    return SshPrivateKey::from_file(file.path, &secret.bytes());
}

}  // namespace

void log_in(SshSessionCore& core, const SshLogin& login)
{
    ssh_session session = core.session;
    ssh_set_blocking(session, 0);
    LoginSteps steps(core);
    if (login.allow_agent) {
        const int result = authenticate_with_agent(session, steps.milliseconds_left(),
                                                   [&](const std::function<int()>& step) { return steps.run(step); });
        // An agent that is not running or fails counts as one that had no key for us.
        if (result == SSH_AUTH_SUCCESS)
            return;
        if (result == SSH_AUTH_PARTIAL || result == SSH_AUTH_AGAIN)
            accepted(result, session, "the agent's keys");
    }
    QString means;
    int result = SSH_AUTH_ERROR;
    if (const auto* password = std::get_if<SshPassword>(&login.means)) {
        means = "the password";
        const std::optional<QString> given =
            password->password ? password->password : steps.ask(login, KIND_PASSWORD, QString());
        if (!given)
            throw Failure("Authentication cancelled: no password was given");
        const Utf8Secret secret(*given);
        result = steps.run([&] { return ssh_userauth_password(session, nullptr, secret.bytes().constData()); });
    } else if (const auto* file = std::get_if<SshKeyFile>(&login.means)) {
        means = "the key";
        const SshPrivateKey key = key_of_file(steps, login, *file);
        result = with_key(steps, session, key.handle());
    } else if (const auto* key = std::get_if<SshPrivateKey>(&login.means)) {
        means = "the key";
        result = with_key(steps, session, key->handle());
    } else {
        means = "the default keys and the password";
        result = with_default_keys(steps, login, session, std::get<SshDefaultKeys>(login.means));
    }
    if (!accepted(result, session, means))
        throw SshLoginRefused(QString("Authentication failed: the server refused %1%2")
                          .arg(login.allow_agent ? "the agent's keys and " : "", means));
}
