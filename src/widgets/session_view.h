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
    // True once the session is over and nothing will bring it back by itself: after a manual
    // disconnect, a refused login, an end it chose itself, or reconnects that gave up.
    virtual bool can_reconnect() const = 0;
    // Starts an ended session again with the secret the connect flow found for it.
    virtual void reconnect(const QString& secret) = 0;

    const ConnectionPtr conn;

signals:
    void state_changed(const QString& id, const QString& text);
    // The user asked an ended session to start again (its Reconnect button, or Enter).
    void reconnect_requested();
    // The server refused the secret this session logged in with, so that the connect flow
    // does not hand the same saved one over again unasked.
    void credentials_refused();
    // The session's own key for full screen was pressed (Ctrl+Alt+Break in a remote desktop,
    // which keeps every other key).
    void full_screen_toggle_requested();
};
