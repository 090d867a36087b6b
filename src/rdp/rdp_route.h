#pragma once

#include <QObject>
#include <QString>

// The way to a Remote Desktop server that is reached through jump hosts: a port on 127.0.0.1,
// bound to the loopback address only, whose connections are forwarded to the server. The view
// opens it before each connection and closes it with the session. Lives on the GUI thread.
class RdpRoute : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts opening; ready or failed follows.
    virtual void open() = 0;
    // Closes the port and the connections to the jump hosts; does not wait for them.
    virtual void close() = 0;

signals:
    void ready(int loopback_port);
    void failed(const QString& text);
};
