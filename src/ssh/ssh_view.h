#pragma once

#include "widgets/session_view.h"

#include <QPointer>
#include <QString>

class QTimer;
class SshTerminal;
class SshWorker;

// The tab page of one SSH session: its terminal, and a fresh worker for every connection
// attempt. After a session that ended without an error it connects again by itself, while the
// profile allows it and a saved secret exists.
class SshView : public SessionView {
    Q_OBJECT
public:
    static constexpr int RECONNECT_DELAY_MS = 2500;
    static constexpr int MAX_RETRIES = 3;

    SshView(ConnectionPtr conn, const QString& secret, QWidget* parent = nullptr);
    ~SshView() override;

    void start();
    void worker_state(const QString& state);
    void ended();
    void disconnect_session() override;
    bool is_connected() const override;

    QString secret;
    // Each worker deletes itself once its thread has finished, so this may turn null.
    QPointer<SshWorker> worker;
    bool connected = false;
    bool manual = false;
    int retries = 0;
    SshTerminal* terminal = nullptr;
    // The pending automatic reconnect; a manual disconnect stops it.
    QTimer* reconnect_timer = nullptr;

private:
    void emit_state(const QString& text);
};
