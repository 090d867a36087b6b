#pragma once

#include "ssh/ssh_worker.h"
#include "widgets/session_view.h"

#include <QPointer>
#include <QString>

#include <optional>

class QFrame;
class QPushButton;
class QTimer;
class SshTerminal;

// The tab page of one SSH session: its terminal, and a fresh worker for every connection
// attempt. After a connection that went away under a live shell it connects again by itself,
// while the profile allows it and a saved secret exists; a shell that ended by itself (exit,
// logout) ends the session. A refused password is asked for again, as OpenSSH does, up to
// MAX_PASSWORD_ATTEMPTS tries in all.
class SshView : public SessionView {
    Q_OBJECT
public:
    static constexpr int RECONNECT_DELAY_MS = 2500;
    static constexpr int MAX_RETRIES = 3;
    static constexpr int MAX_PASSWORD_ATTEMPTS = 3;

    SshView(ConnectionPtr conn, const QString& secret, QWidget* parent = nullptr);
    ~SshView() override;

    void start();
    void worker_state(const QString& state);
    void ended(SshWorker::End end);
    void disconnect_session() override;
    bool is_connected() const override;
    bool can_reconnect() const override;
    void reconnect(const QString& secret) override;
    // The answer to password_refused: another password to try, or nothing to give up.
    void retry_password(const std::optional<QString>& password);

    QString secret;
    // Each worker deletes itself once its thread has finished, so this may turn null.
    QPointer<SshWorker> worker;
    bool connected = false;
    bool manual = false;
    int retries = 0;
    // Tries of a password since the last connect the user asked for.
    int password_attempts = 0;
    SshTerminal* terminal = nullptr;
    // Above the terminal while the session has ended for good; the terminal keeps its history.
    QFrame* reconnect_bar = nullptr;
    QPushButton* reconnect_button = nullptr;
    // The pending automatic reconnect; a manual disconnect stops it.
    QTimer* reconnect_timer = nullptr;

signals:
    // The server refused the password and tries remain: answer with retry_password.
    void password_refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void emit_state(const QString& text);
    void set_ended(bool ended);
    void reconnect_or_end();

    bool ended_ = false;
};
