#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Secret Services for tests, each on a D-Bus session bus of the test's own; everything started
// here is stopped when its object goes. A fixture that cannot start says why in error().

// A session bus without services started on demand, so only what a test starts answers on it.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool start();
    QString address() const { return address_; }
    QString error() const { return error_; }
    // Waits until a client owns `name`; false when none does within the time given.
    bool wait_for_owner(const QString& name, int timeout_ms) const;

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    QString error_;
};

// GNOME Keyring serving the Secret Service, its login keyring made and unlocked with a test
// password, its files in a folder of its own.
class KeyringDaemon {
public:
    KeyringDaemon() = default;
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    bool start(const PrivateBus& bus);
    void stop();
    QString error() const { return error_; }
    // Locks the login keyring, as the user can at any time.
    bool lock_login() const;
    // Runs secret-tool against this keyring, with `input` on its standard input (the secret of
    // "store"), and gives what it printed.
    QByteArray secret_tool(const QStringList& arguments, const QByteArray& input = {}) const;

private:
    const PrivateBus* bus_ = nullptr;
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> daemon_;
    QString error_;
};

// The misbehaving services of secret_service_stub.py.
class StubSecretService {
public:
    StubSecretService() = default;
    ~StubSecretService();
    StubSecretService(const StubSecretService&) = delete;
    StubSecretService& operator=(const StubSecretService&) = delete;

    // Owns `name` and never answers.
    bool start_silent(const PrivateBus& bus, const QString& name);
    // One locked credential under `target`; its unlock prompt completes after `seconds`.
    bool start_prompting(const PrivateBus& bus, const QString& name, double seconds, bool accept,
                         const QString& target, const QString& secret);
    QString error() const { return error_; }
    // How many prompts it has shown so far.
    int prompts();

private:
    bool start(const PrivateBus& bus, const QStringList& arguments);

    QProcess stub_;
    QString output_;
    QString error_;
};

// A bus with GNOME Keyring on it, made the session bus of this process, for a whole test run
// against the keyring. Must exist before anything reaches the session bus.
class KeyringSession {
public:
    KeyringSession();
    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    const KeyringDaemon& daemon() const { return daemon_; }

private:
    PrivateBus bus_;
    KeyringDaemon daemon_;
    QString error_;
};

// secret-tool's output as text, read past any zero bytes of secrets of earlier versions.
inline QString listing_text(const QByteArray& output)
{
    return QString::fromUtf8(output.constData(), output.size());
}

// True in the run of a test program that is registered to use the desktop keyring.
bool keyring_run();
