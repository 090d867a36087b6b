#pragma once

#include "widgets/session_view.h"

#include <QMap>
#include <QStringList>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class RdpHost;

// The tab page of one Remote Desktop session: hosts the control, turns its events into state
// texts and reconnects by itself after an unplanned drop while a saved password exists. A
// refused login is never tried again by itself: on a domain with a lockout policy every try
// counts against the account.
class RdpView : public SessionView {
    Q_OBJECT
public:
    static const QStringList IDS;
    static const QMap<int, QString> REASONS;

    RdpView(ConnectionPtr conn, const QString& password, QWidget* parent = nullptr);

    bool make_client();
    void connect_session();
    void connected();
    void disconnected(int code);
    // The user did not trust the server's certificate: the attempt has ended, and only the user
    // starts another, which asks again.
    void certificate_not_trusted();
    void clear(const QString& message = "Disconnected");
    void disconnect_session() override;
    bool is_connected() const override;
    bool can_reconnect() const override;
    void reconnect(const QString& secret) override;

    QString password;
    RdpHost* client = nullptr;
    bool manual = false;
    int retries = 0;
    QVBoxLayout* box = nullptr;
    QLabel* placeholder = nullptr;
    // On the placeholder while the session has ended for good.
    QPushButton* reconnect_button = nullptr;
    // The pending automatic reconnect; a manual disconnect stops it.
    QTimer* reconnect_timer = nullptr;

private:
    void set_up_client();
    void emit_state(const QString& text);
    void set_ended(bool ended);

    bool ended_ = false;
};

// The text for a disconnect code of the control.
QString rdp_reason(int code);

// True for the disconnect codes that say the server refused the credentials (a wrong password,
// an account locked, disabled, expired or restricted), whether told by Network Level
// Authentication or by the logon itself.
bool rdp_credentials_refused(int code);
