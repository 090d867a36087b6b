/*
 * Starts a private D-Bus session bus and Secret Service providers on it for tests. PrivateBus runs
 * dbus-daemon from a generated config and reads the address it prints; KeyringDaemon runs
 * gnome-keyring-daemon with its own home and XDG folders on that bus, unlocks it and waits until
 * it owns the Secret Service name; StubSecretService runs a Python stub in its place.
 * KeyringSession starts the bus, then the daemon, and on success points this process's session bus
 * address at the private bus. KeyringDaemon keeps a pointer to the bus, which must be started
 * first and outlive it.
 */
#include "support/keyring_fixture.h"
#include "support/test_paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {

// Fed on standard input to --unlock, it unlocks the fresh test keyring.
const char KEYRING_PASSWORD[] = "kestrune-test-keyring";
const int START_TIMEOUT_MS = 30000;

// A session bus listening on a Unix socket in the fixture's folder (%1), with EXTERNAL
// authentication and a policy allowing any name to be owned and any message sent.
const char BUS_CONFIG[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Copies this process's environment and overrides the bus address, so a child talks to the private
// bus.
QProcessEnvironment environment_on(const QString& bus_address)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus_address);
    return environment;
}

// Terminates, then kills after 5 s without an exit; a process that is not running is left alone.
void end_process(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus() { end_process(daemon_); }

bool PrivateBus::start()
{
    const QString config_path = dir_.filePath("bus.conf");
    QFile config(config_path);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString(BUS_CONFIG).arg(dir_.path()).toUtf8()) < 0) {
        error_ = "Cannot write the bus configuration";
        return false;
    }
    config.close();
    // --nofork keeps the daemon a child that QProcess can end; --print-address=1 writes its
    // address on standard output.
    daemon_.start("dbus-daemon", {"--config-file=" + config_path, "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(START_TIMEOUT_MS)) {
        error_ = "dbus-daemon does not start (scripts/install-deps.sh): " + daemon_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(START_TIMEOUT_MS);
    // Waits for a whole line in 200 ms steps, up to 30 s, stopping early if the daemon exits.
    while (!daemon_.canReadLine() && !deadline.hasExpired() && daemon_.state() == QProcess::Running)
        daemon_.waitForReadyRead(200);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Empty when the daemon exited or printed nothing in time.
    if (address_.isEmpty()) {
        error_ = "dbus-daemon gave no address: " + QString::fromUtf8(daemon_.readAllStandardError());
        return false;
    }
    return true;
}

bool PrivateBus::wait_for_owner(const QString& name, int timeout_ms) const
{
    // The process address makes the connection name unique per fixture, so fixtures alive together
    // never share a named connection.
    const QString connection_name = QString("kestrune-fixture-%1").arg(quintptr(this));
    bool owned = false;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address_, connection_name);
        const QDeadlineTimer deadline(timeout_ms);
        while (connection.isConnected() && !deadline.hasExpired()) {
            // Polls every 50 ms until the name has an owner or the time runs out.
            if (connection.interface()->isServiceRegistered(name).value()) {
                owned = true;
                break;
            }
            QThread::msleep(50);
        }
    }
    QDBusConnection::disconnectFromBus(connection_name);
    return owned;
}

KeyringDaemon::~KeyringDaemon() { stop(); }

bool KeyringDaemon::start(const PrivateBus& bus)
{
    bus_ = &bus;
    // Separate home and XDG folders keep this daemon away from the user's own keyring.
    for (const char* folder : {"home", "data", "config", "runtime"})
        QDir(dir_.path()).mkpath(folder);
    // Owner-only access, as the XDG spec requires of the runtime folder.
    QFile::setPermissions(dir_.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = environment_on(bus.address());
    environment.insert("HOME", dir_.filePath("home"));
    environment.insert("XDG_DATA_HOME", dir_.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    environment.insert("XDG_RUNTIME_DIR", dir_.filePath("runtime"));
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessEnvironment(environment);
    daemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_->start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!daemon_->waitForStarted(START_TIMEOUT_MS)) {
        error_ = "gnome-keyring-daemon does not start (scripts/install-deps.sh): " + daemon_->errorString();
        return false;
    }
    // With --unlock the daemon reads the password from standard input; closing the channel ends
    // that input.
    daemon_->write(KEYRING_PASSWORD);
    daemon_->waitForBytesWritten(START_TIMEOUT_MS);
    daemon_->closeWriteChannel();
    // Start counts only once the daemon owns the Secret Service name, so callers can use it at
    // once.
    if (!bus.wait_for_owner("org.freedesktop.secrets", START_TIMEOUT_MS)) {
        error_ = "gnome-keyring-daemon did not take the Secret Service name";
        return false;
    }
    return true;
}

void KeyringDaemon::stop()
{
    // Repeated calls do nothing once the process has ended.
    if (daemon_)
        end_process(*daemon_);
}

bool KeyringDaemon::lock_login() const
{
    const QString connection_name = QString("kestrune-keyring-%1").arg(quintptr(this));
    bool locked = false;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus_->address(), connection_name);
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock");
        // Lock takes a list of object paths; only the login collection is named.
        call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/collection/login")});
        // True only on a reply; an error reply gives false.
        locked = connection.call(call).type() == QDBusMessage::ReplyMessage;
    }
    QDBusConnection::disconnectFromBus(connection_name);
    return locked;
}

QByteArray KeyringDaemon::secret_tool(const QStringList& arguments, const QByteArray& input) const
{
    QProcess tool;
    // Before start the tool is given an empty bus address.
    tool.setProcessEnvironment(environment_on(bus_ ? bus_->address() : QString()));
    // A search prints the attributes of each item on standard error.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start("secret-tool", arguments);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(START_TIMEOUT_MS);
    return tool.readAllStandardOutput();
}

StubSecretService::~StubSecretService() { end_process(stub_); }

bool StubSecretService::start(const PrivateBus& bus, const QStringList& arguments)
{
    stub_.setProcessEnvironment(environment_on(bus.address()));
    stub_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The interpreter that Debian's python3-dbus is installed for.
    stub_.start("/usr/bin/python3",
                QStringList{QString(KESTRUNE_TEST_SUPPORT_DIR) + "/secret_service_stub.py"} + arguments);
    if (!stub_.waitForStarted(START_TIMEOUT_MS)) {
        error_ = "python3 does not start (scripts/install-deps.sh): " + stub_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(START_TIMEOUT_MS);
    // Collects standard output until the stub prints "ready\n"; output_ keeps it for prompts() to
    // count later.
    while (!output_.contains("ready\n") && !deadline.hasExpired() && stub_.state() == QProcess::Running) {
        stub_.waitForReadyRead(200);
        output_ += QString::fromUtf8(stub_.readAllStandardOutput());
    }
    if (!output_.contains("ready\n")) {
        error_ = "The stub Secret Service did not start";
        return false;
    }
    return true;
}

bool StubSecretService::start_silent(const PrivateBus& bus, const QString& name)
{
    // The mode and name are passed to the stub script as its arguments.
    return start(bus, {"silent", name});
}

bool StubSecretService::start_prompting(const PrivateBus& bus, const QString& name, double seconds,
                                        bool accept, const QString& target, const QString& secret)
{
    // The delay goes as decimal text, the choice as accept or dismiss.
    return start(bus, {"prompting", name, QString::number(seconds), accept ? "accept" : "dismiss",
                       target, secret});
}

int StubSecretService::prompts()
{
    // Drains output until 100 ms pass with nothing new; the count covers every "prompt\n" since
    // start, not just since the last call.
    while (stub_.waitForReadyRead(100))
        output_ += QString::fromUtf8(stub_.readAllStandardOutput());
    output_ += QString::fromUtf8(stub_.readAllStandardOutput());
    return output_.count("prompt\n");
}

KeyringSession::KeyringSession()
{
    // The bus starts before the daemon; error_ keeps the first failure, and the environment
    // changes only when both start.
    if (!bus_.start())
        error_ = bus_.error();
    else if (!daemon_.start(bus_))
        error_ = daemon_.error();
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
}

// True only when the variable is exactly "keyring".
bool keyring_run() { return qgetenv("KESTRUNE_TEST_SECRET_STORE") == "keyring"; }
