// Starts on the Linux side what a Windows test under wine needs and cannot start itself, hands
// it over through the environment (support/handed_peers.h), runs the test and stops it all:
//   kestrune_peer_host COMMAND [ARGUMENTS…]
// The peers: an sshd with the client keys of SshSessionSetup, an OpenSSH ssh-agent holding
// "id_ed25519" behind a TCP relay (wine reaches no Unix socket), a listener that never
// answers, a port where nothing listens and a PostgreSQL server with TLS. The exit status is
// the command's.
#include "support/handed_peers.h"
#include "support/loopback_listener.h"
#include "support/pg_server_fixture.h"
#include "support/ssh_session_setup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace {

// Wine shows the Linux root folder as drive Z:.
QString wine_path(const QString& path) { return "Z:" + QFileInfo(path).absoluteFilePath(); }

// Passes each TCP connection on to the agent's Unix socket, byte for byte, both ways.
class AgentRelay : public QObject {
public:
    explicit AgentRelay(const QString& agent_socket) : agent_socket_(agent_socket)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, &AgentRelay::relay);
    }
    int port() const { return server_.serverPort(); }

private:
    void relay()
    {
        while (QTcpSocket* client = server_.nextPendingConnection()) {
            auto* agent = new QLocalSocket(client);
            connect(client, &QTcpSocket::readyRead, agent, [client, agent] {
                agent->write(client->readAll());
            });
            connect(agent, &QLocalSocket::readyRead, client, [client, agent] {
                client->write(agent->readAll());
            });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            connect(agent, &QLocalSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            agent->connectToServer(agent_socket_);
            if (!agent->waitForConnected(5000))
                client->abort();
        }
    }

    QString agent_socket_;
    QTcpServer server_;
};

int fail(const QString& what)
{
    std::fprintf(stderr, "kestrune_peer_host: %s\n", qPrintable(what));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList command = app.arguments().mid(1);
    if (command.isEmpty())
        return fail("no command to run");

    SshSessionSetup setup;
    if (!setup.start())
        return fail(setup.error());
    SshAgentFixture agent;
    if (!agent.start() || !agent.add_key(setup.key("id_ed25519")))
        return fail(agent.error());
    AgentRelay relay(agent.socket_path());
    LoopbackListener silent;
    int closed_port = 0;
    {
        LoopbackListener closed;
        closed_port = closed.port();
    }
    if (relay.port() == 0 || !silent.listening() || closed_port == 0)
        return fail("no free loopback port");
    PgServerFixture postgres;
    if (!postgres.start())
        return fail(postgres.error());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(handed_peers::SSHD_PORT, QString::number(setup.sshd.port()));
    environment.insert(handed_peers::SSHD_FOLDER, wine_path(setup.sshd.folder()));
    environment.insert(handed_peers::SSHD_KEY_USER, setup.sshd.key_user());
    environment.insert(handed_peers::SSHD_PASSWORD_USER, setup.sshd.password_user());
    environment.insert(handed_peers::SSH_KEYS,
                       wine_path(QFileInfo(setup.key("id_ed25519")).absolutePath()));
    environment.insert(handed_peers::SSH_AGENT_PORT, QString::number(relay.port()));
    environment.insert(handed_peers::SILENT_PORT, QString::number(silent.port()));
    environment.insert(handed_peers::CLOSED_PORT, QString::number(closed_port));
    environment.insert(handed_peers::POSTGRES_URL,
                       QString(postgres.url(PgServerFixture::OWNER)).replace(postgres.ca_file(), wine_path(postgres.ca_file())));
    environment.insert(handed_peers::POSTGRES_PASSWORD, PgServerFixture::password(PgServerFixture::OWNER));

    QProcess test;
    test.setProcessChannelMode(QProcess::ForwardedChannels);
    test.setInputChannelMode(QProcess::ForwardedInputChannel);
    test.setProcessEnvironment(environment);
    QObject::connect(&test, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &app,
                     [&](int code, QProcess::ExitStatus status) {
                         app.exit(status == QProcess::NormalExit ? code : 1);
                     });
    QObject::connect(&test, &QProcess::errorOccurred, &app, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            fail("cannot start " + command.first() + ": " + test.errorString());
            app.exit(1);
        }
    });
    const QString program = command.takeFirst();
    test.start(program, command);
    return app.exec();
}
