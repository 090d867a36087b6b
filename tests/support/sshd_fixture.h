#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// An OpenSSH server for tests: started on a free loopback port with a throwaway configuration
// and ed25519, ecdsa and rsa host keys made by ssh-keygen in a temporary folder; stopped when
// the fixture goes. Public-key logins use the authorized_keys file in that folder for every
// account. Password logins use a dedicated account that the fixture creates (and resets) when
// the tests run as root; otherwise there is none. A Windows test under wine uses the server
// that the Linux side started and handed over (support/handed_peers.h) instead.
class SshdFixture {
public:
    SshdFixture();
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    // Runs sshd through this command (a network namespace's launcher) from the next start on.
    void run_with(const QStringList& launcher) { launcher_ = launcher; }
    // Makes the host keys on first use and starts sshd; false with error() when it cannot.
    bool start();
    // The server started next offers only host keys of these types ("ed25519", "ecdsa",
    // "rsa"); all of them when the list is empty.
    void offer_host_key_types(const QStringList& types) { offered_types_ = types; }
    void stop();
    bool running() const;
    QString error() const { return error_; }

    QString host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    QString folder() const { return folder_; }

    // The public host key file of a type: "ed25519", "ecdsa" or "rsa".
    QString host_key_file(const QString& type) const;
    // Its line, "type base64", without the comment.
    QString host_key_line(const QString& type) const;

    // The account public-key logins use: the one running the tests.
    QString key_user() const;
    // Lets the key with this public line log in (to any account).
    void authorize_key(const QString& public_line);

    // The account with a password, when there is one.
    bool has_password_user() const { return !password_user_.isEmpty(); }
    QString password_user() const { return password_user_; }
    static QString password() { return "Kestrune-test-pw-1"; }

    // Whether the server takes the locale variables a client sends (AcceptEnv LANG LC_*, as
    // Debian's sshd does); on by default, read at the next start.
    void set_accept_locale(bool accept) { accept_locale_ = accept; }

    // Everything sshd logged so far (at debug level 3).
    QString log() const;

private:
    bool make_host_keys();
    bool write_config();
    bool ensure_password_user();
    bool launch();

    QTemporaryDir dir_;
    QString folder_;
    std::unique_ptr<QProcess> sshd_;
    int port_ = 0;
    QString error_;
    QString password_user_;
    QStringList launcher_;
    bool accept_locale_ = true;
    QStringList offered_types_;
};

// An ssh-agent started by the test on a socket in a temporary folder.
class SshAgentFixture {
public:
    SshAgentFixture();
    ~SshAgentFixture();
    bool start();
    void stop();
    QString error() const { return error_; }
    QString socket_path() const;
    // Adds an unencrypted private key file; false with error() when ssh-add fails.
    bool add_key(const QString& private_key_path);

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> agent_;
    QString error_;
};
