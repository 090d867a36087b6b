#pragma once

#include "profiles/connection.h"

#include <QFrame>

// A tab page of one open session (RDP or SSH). It reports its state texts; only the exact text
// "Connected" means anything to the rest of the window.
class SessionView : public QFrame {
    Q_OBJECT
public:
    SessionView(ConnectionPtr conn, QWidget* parent = nullptr) : QFrame(parent), conn(std::move(conn)) {}

    virtual void disconnect_session() = 0;
    virtual bool is_connected() const = 0;

    const ConnectionPtr conn;

signals:
    void state_changed(const QString& id, const QString& text);
};
