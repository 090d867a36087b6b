/*
 * Starts and stops a throwaway OpenSSH server and an ssh-agent as child processes for tests.
 * SshdFixture::start first makes any missing host keys, an empty authorized_keys file and, when
 * run as root, the password account. It then probes a loopback port, writes sshd_config for that
 * port and launches sshd, and it tries this up to five times. Readiness is judged from sshd's own
 * log file, which launch removes first and then polls until the listening line appears or the
 * process exits. Each failing step stores its reason in error_ and returns false, and stop ends
 * the process with terminate, then kill, and is also run by the destructors.
 */
#include "support/sshd_fixture.h"

#include "support/key_tools.h"
#include "support/loopback_listener.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <functional>

#include <pwd.h>
#include <unistd.h>

namespace {

// The account that password logins use; ensure_password_user creates it only when the tests run as
// root.
const char PASSWORD_USER[] = "kestrune-sshtest";
// Every type here gets a host key file; write_config offers only those in offered_types_ when that
// list is set.
const char* const HOST_KEY_TYPES[] = {"ed25519", "ecdsa", "rsa"};

QString find_sshd()
{
    // The sbin folders come first because a non-root PATH often lacks them; PATH is the fallback,
    // and the result is empty when neither finds sshd.
    const QString found = QStandardPaths::findExecutable(
        "sshd", {"/usr/sbin", "/usr/local/sbin", "/sbin"});
    return found.isEmpty() ? QStandardPaths::findExecutable("sshd") : found;
}

// The listener lives only for this call; start treats a returned 0 as no port found.
int free_loopback_port()
{
    const LoopbackListener probe;
    return probe.port();
}

// Checks the condition before each 20 ms sleep and returns true as soon as it holds; after the
// deadline it returns false with no final check, so with 0 ms the condition runs once.
bool wait_until(const std::function<bool()>& condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

}  // namespace

// dir_ is declared before folder_, so the temporary folder exists when its path is taken.
SshdFixture::SshdFixture() : folder_(dir_.path()) {}

SshdFixture::~SshdFixture() { stop(); }

QString SshdFixture::key_user() const
{
    // Empty when the effective user id has no passwd entry.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

bool SshdFixture::running() const
{
    // False before the first launch and after stop, when sshd_ is null.
    return sshd_ && sshd_->state() == QProcess::Running;
}

bool SshdFixture::make_host_keys()
{
    for (const char* type : HOST_KEY_TYPES) {
        const QString path = dir_.filePath(QString("ssh_host_%1_key").arg(type));
        // Existing keys are kept, so a restart offers the same host keys and host_key_line stays
        // valid.
        if (QFileInfo::exists(path))
            continue;
        // An empty result means success; otherwise it is the reason, which becomes error().
        const QString failed = key_tools::make_openssh_key(path, type);
        if (!failed.isEmpty()) {
            error_ = failed;
            return false;
        }
    }
    return true;
}

bool SshdFixture::write_config()
{
    QString config = QString("ListenAddress %1:%2\n").arg(host()).arg(port_);
    for (const char* type : HOST_KEY_TYPES) {
        // With offered_types_ {"rsa"} only the rsa HostKey line is written, although all three key
        // files exist; an empty list writes all three.
        if (offered_types_.isEmpty() || offered_types_.contains(type))
            config += "HostKey " + dir_.filePath(QString("ssh_host_%1_key").arg(type)) + "\n";
    }
    config += "PidFile " + dir_.filePath("sshd.pid") + "\n";
    config += "AuthorizedKeysFile " + dir_.filePath("authorized_keys") + "\n";
    // The account's own start-up files (a tool manager's shell hooks, say) would make every
    // login slow or hang on their locks; sessions start from a home folder of the fixture's.
    config += "SetEnv HOME=" + dir_.path() + "\n";
    if (accept_locale_)
        config += "AcceptEnv LANG LC_*\n";
    // StrictModes off lets sshd use key files in the temporary folder whatever their permissions;
    // DEBUG3 is what log() and launch read.
    config += "StrictModes no\n"
              "UsePAM no\n"
              "PubkeyAuthentication yes\n"
              "PasswordAuthentication yes\n"
              "KbdInteractiveAuthentication no\n"
              "PermitRootLogin yes\n"
              "PermitEmptyPasswords no\n"
              "UseDNS no\n"
              "PrintMotd no\n"
              "PrintLastLog no\n"
              "MaxStartups 100\n"
              "MaxAuthTries 30\n"
              "LogLevel DEBUG3\n";
    QFile file(dir_.filePath("sshd_config"));
    // A write returning -1 counts as failure; the file closes when it goes out of scope.
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        error_ = "cannot write the sshd configuration";
        return false;
    }
    return true;
}

// Creates the password account once per machine and sets its password every time, so a test
// run may be repeated or interrupted at any point. Several test processes may do this at once.
bool SshdFixture::ensure_password_user()
{
    // Without root this step is skipped, password_user_ stays empty and has_password_user() is
    // false.
    if (::geteuid() != 0)
        return true;
    // Waits up to 60 s for other test processes, and the lock is released when it goes out of
    // scope.
    QLockFile lock(QDir::temp().filePath("kestrune-sshtest-user.lock"));
    if (!lock.tryLock(60000)) {
        error_ = "cannot lock the test account set-up";
        return false;
    }
    if (!::getpwnam(PASSWORD_USER)) {
        const key_tools::Run added = key_tools::run(
            "useradd", {"--no-create-home", "--home-dir", "/", "--shell", "/bin/sh",
                        PASSWORD_USER});
        // A failed useradd counts only when the account still does not exist afterwards.
        if (!added.ok() && !::getpwnam(PASSWORD_USER)) {
            error_ = "useradd failed: " + QString::fromLocal8Bit(added.errors);
            return false;
        }
    }
    // chpasswd reads "user:password" lines on its standard input, so the password is reset on
    // every start.
    const key_tools::Run set = key_tools::run(
        "chpasswd", {}, QString("%1:%2\n").arg(PASSWORD_USER, password()).toUtf8());
    if (!set.ok()) {
        error_ = "chpasswd failed: " + QString::fromLocal8Bit(set.errors);
        return false;
    }
    // Set only after both steps succeeded.
    password_user_ = PASSWORD_USER;
    return true;
}

bool SshdFixture::launch()
{
    const QString program = find_sshd();
    if (program.isEmpty()) {
        error_ = "sshd is not installed";
        return false;
    }
    // sshd as root needs its privilege separation folder, which only a booted system makes.
    if (::geteuid() == 0)
        QDir().mkpath("/run/sshd");
    // Removes the previous run's log so the wait below matches only this sshd's lines.
    QFile::remove(dir_.filePath("sshd.log"));
    sshd_ = std::make_unique<QProcess>();
    sshd_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // launcher_ goes first, so with {"runner", "-x"} the program is runner and sshd is an
    // argument; with an empty launcher sshd itself starts. -D keeps sshd in the foreground as this
    // child.
    const QStringList command = launcher_ + QStringList{program, "-D", "-f", dir_.filePath("sshd_config"),
                                                        "-E", dir_.filePath("sshd.log")};
    sshd_->start(command.first(), command.mid(1));
    if (!sshd_->waitForStarted(10000)) {
        error_ = "sshd did not start: " + sshd_->errorString();
        return false;
    }
    const QString listening = QString("Server listening on %1 port %2").arg(host()).arg(port_);
    // Stops early when sshd exits, for example on a bad configuration, instead of waiting the full
    // 15 s.
    const bool ready = wait_until([&] { return !running() || log().contains(listening); }, 15000);
    if (ready && running())
        return true;
    // The error carries the log's last 2000 characters.
    error_ = "sshd did not come up: " + log().right(2000);
    stop();
    return false;
}

bool SshdFixture::start()
{
    // A running server is left as it is, so changed settings take effect only after stop.
    if (running())
        return true;
    if (!dir_.isValid()) {
        error_ = "no temporary folder";
        return false;
    }
    // Opening for append creates an empty file when none exists and keeps existing lines.
    QFile(dir_.filePath("authorized_keys")).open(QIODevice::Append);
    if (!make_host_keys() || !ensure_password_user())
        return false;
    // Another process may take the port between the probe and sshd's bind; try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt takes a fresh port and rewrites the configuration for it; error_ keeps the
        // last attempt's reason.
        port_ = free_loopback_port();
        if (port_ != 0 && write_config() && launch())
            return true;
    }
    return false;
}

void SshdFixture::stop()
{
    if (!sshd_)
        return;
    // Waits up to 5 s after terminate and kills only if the process has not exited by then.
    if (sshd_->state() != QProcess::NotRunning) {
        sshd_->terminate();
        if (!sshd_->waitForFinished(5000)) {
            sshd_->kill();
            sshd_->waitForFinished(5000);
        }
    }
    // running() is false from here, and a second call returns at once.
    sshd_.reset();
}

SshAgentFixture::SshAgentFixture() = default;

SshAgentFixture::~SshAgentFixture() { stop(); }

QString SshAgentFixture::socket_path() const { return dir_.filePath("agent.sock"); }

bool SshAgentFixture::start()
{
    agent_ = std::make_unique<QProcess>();
    agent_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The agent's standard output is discarded; its errors go to the test's.
    agent_->setStandardOutputFile(QProcess::nullDevice());
    // -D keeps the agent in the foreground as this child, and -a binds it to socket_path().
    agent_->start("ssh-agent", {"-D", "-a", socket_path()});
    if (!agent_->waitForStarted(10000)) {
        error_ = "ssh-agent did not start: " + agent_->errorString();
        return false;
    }
    // The agent counts as usable once its socket file exists.
    if (!wait_until([&] { return QFileInfo::exists(socket_path()); }, 10000)) {
        error_ = "ssh-agent made no socket";
        stop();
        return false;
    }
    return true;
}

void SshAgentFixture::stop()
{
    if (!agent_)
        return;
    if (agent_->state() != QProcess::NotRunning) {
        agent_->terminate();
        if (!agent_->waitForFinished(5000)) {
            agent_->kill();
            agent_->waitForFinished(5000);
        }
    }
    agent_.reset();
}

bool SshAgentFixture::add_key(const QString& private_key_path)
{
    QProcess add;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points ssh-add at this agent rather than any agent of the session.
    environment.insert("SSH_AUTH_SOCK", socket_path());
    add.setProcessEnvironment(environment);
    add.start("ssh-add", {"-q", private_key_path});
    // With standard input closed, any read ssh-add makes from it ends at once instead of waiting.
    add.closeWriteChannel();
    // A timeout, a crash and a nonzero exit code all count as failure, and its standard error is
    // recorded.
    if (!add.waitForFinished(30000) || add.exitStatus() != QProcess::NormalExit ||
        add.exitCode() != 0) {
        error_ = "ssh-add failed: " + QString::fromLocal8Bit(add.readAllStandardError());
        return false;
    }
    return true;
}
