#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A network namespace of the test's own (Linux, as root): servers started in it listen on its
// own loopback, which nothing on this machine's loopback reaches, except through relays, each of
// which leads one port of this machine's 127.0.0.1 to one port inside. On loopback every
// connection comes from 127.0.0.1, so only a namespace can make a server that is reachable
// through a jump host and not directly. Everything it starts is stopped when it goes.
class NetworkNamespace {
public:
    NetworkNamespace() = default;
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    // False with error() where no namespace can be made (not root, no helper).
    bool start();
    QString error() const { return error_; }

    // The command that runs a program inside: prepend it to the program and its arguments.
    QStringList launcher() const;
    // Relays a port of this machine's 127.0.0.1 to `inner_port` on the namespace's; gives the
    // port here, or 0.
    int relay(int inner_port);
    // Starts an echo server inside; gives its port there, or 0.
    int start_echo_server();
    // Starts one on this machine's loopback, outside the namespace; gives its port, or 0.
    int start_echo_server_outside();
    // Whether something inside accepts connections on 127.0.0.1:port.
    bool accepts(int port) const;

private:
    // Starts the helper with `arguments` and reads its "port N" line; 0 when it gives none.
    int start_with_port(const QStringList& arguments);

    std::unique_ptr<QProcess> holder_;
    std::vector<std::unique_ptr<QProcess>> helpers_;
    QString error_;
};
