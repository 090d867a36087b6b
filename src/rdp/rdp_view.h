#pragma once

#include "widgets/session_view.h"

#include <QMap>
#include <QStringList>

class QLabel;
class QTimer;
class QVBoxLayout;
class RdpHost;

// The tab page of one Remote Desktop session: hosts the control, turns its events into state
// texts and reconnects by itself after an unplanned drop while a saved password exists.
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
    void clear(const QString& message = "Disconnected");
    void disconnect_session() override;
    bool is_connected() const override;

    QString password;
    RdpHost* client = nullptr;
    bool manual = false;
    int retries = 0;
    QVBoxLayout* box = nullptr;
    QLabel* placeholder = nullptr;
    // The pending automatic reconnect; a manual disconnect stops it.
    QTimer* reconnect_timer = nullptr;

private:
    void set_up_client();
    void emit_state(const QString& text);
};

// The text for a disconnect code of the control.
QString rdp_reason(int code);
