/*
 * Shows one Remote Desktop session in a tab. A placeholder label fills the page until
 * connect_session makes an ActiveX host, sets it up from the profile and calls Connect, and clear
 * swaps the label back when the session ends. The host's events drive the rest: connected resets
 * the retry count and drops the held password. disconnected either ends the view or starts the
 * single-shot timer that calls connect_session again with the saved password. ended_ marks a
 * session over for good; it shows the reconnect button and is what can_reconnect and reconnect
 * check.
 */
#include "rdp/rdp_view.h"

#include "common/failure.h"
#include "platform/rdp_host.h"
#include "secrets/credential_store.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

const QStringList RdpView::IDS = [] {
    QStringList ids;
    // make_client tries these in order, version 13 down to 1 and then the unversioned id, so the
    // newest control that loads is used.
    for (int version = 13; version >= 1; --version)
        ids << QString("MsTscAx.MsTscAx.%1").arg(version);
    ids << "MsTscAx.MsTscAx";
    return ids;
}();

const QMap<int, QString> RdpView::REASONS = {
    {0, "Connection closed"},
    {1, "User disconnected"},
    {2, "User logged off"},
    {3, "Idle timeout"},
    {7, "Server denied the connection"},
    {260, "Server unreachable"},
    {516, "Authentication failed"},
    {2308, "DNS name not found"},
    {2823, "Account restrictions prevented sign-in"},
};

namespace {

// Beyond the control's table: the codes the ActiveX control gives for a refused logon
// (wrong user name or password, no such account, account disabled, restricted, locked out or
// expired, password expired or to be changed).
const QSet<int> REFUSED_CREDENTIALS = {516, 2055, 2567, 2823, 3079, 3335, 3591, 3847, 4615};

}  // namespace

bool rdp_credentials_refused(int code) { return REFUSED_CREDENTIALS.contains(code); }

QString rdp_reason(int code)
{
    // Example: 2055 is not in REASONS but is a refused-credentials code, so it reads as the text
    // of 516; 999 is in neither and gives "Disconnected (RDP code 999)".
    if (const auto known = RdpView::REASONS.constFind(code); known != RdpView::REASONS.constEnd())
        return *known;
    if (rdp_credentials_refused(code))
        return RdpView::REASONS.value(516);
    return QString("Disconnected (RDP code %1)").arg(code);
}

namespace {

const int RECONNECT_DELAY_MS = 2500;
const int MAX_RETRIES = 3;
// The largest desktop side Remote Desktop can carry.
const int MAX_DESKTOP_SIDE = 8192;

// "1920x1080" as width and height; anything else is a setup failure.
QSize parse_resolution(const QString& text)
{
    // Nine digits at most keeps toInt within int range; blanks and a sign are allowed, so "1920 x
    // 1080" gives 1920 by 1080.
    static const QRegularExpression number("^\\s*[+-]?[0-9]{1,9}\\s*$");
    const QStringList parts = text.split('x');
    if (parts.size() != 2 || !number.match(parts[0]).hasMatch() || !number.match(parts[1]).hasMatch())
        throw Failure(QString("the resolution \u2018%1\u2019 is not a width and a height joined by x").arg(text));
    const QSize size(parts[0].trimmed().toInt(), parts[1].trimmed().toInt());
    // Only the upper bound is checked here; set_up_client raises each side to at least 800 by 600.
    if (size.width() > MAX_DESKTOP_SIDE || size.height() > MAX_DESKTOP_SIDE)
        throw Failure(QString("the resolution \u2018%1\u2019 is larger than Remote Desktop allows "
                              "(%2 pixels a side)")
                          .arg(text)
                          .arg(MAX_DESKTOP_SIDE));
    return size;
}

bool reads_true(const QVariant& value)
{
    // A Bool is read as it is; any other type counts as true when nonzero, and an invalid value is
    // false.
    return value.isValid() && (value.type() == QVariant::Bool ? value.toBool() : value.toInt() != 0);
}

}  // namespace

RdpView::RdpView(ConnectionPtr conn_, const QString& password_, QWidget* parent)
    : SessionView(std::move(conn_), parent), password(password_)
{
    box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    placeholder = new QLabel("Preparing secure remote session…");
    placeholder->setObjectName("emptyState");
    placeholder->setAlignment(Qt::AlignCenter);
    box->addWidget(placeholder);
    // Below the centred text of the placeholder.
    auto* below_text = new QVBoxLayout(placeholder);
    // The 3 to 2 stretches place the button below the middle of the label, under its centred text.
    below_text->addStretch(3);
    reconnect_button = new QPushButton("Reconnect");
    reconnect_button->hide();
    below_text->addWidget(reconnect_button, 0, Qt::AlignHCenter);
    below_text->addStretch(2);
    connect(reconnect_button, &QPushButton::clicked, this, &SessionView::reconnect_requested);
    reconnect_timer = new QTimer(this);
    reconnect_timer->setSingleShot(true);
    reconnect_timer->setInterval(RECONNECT_DELAY_MS);
    // Fires once, 2500 ms after disconnected starts it, and builds a whole new control.
    connect(reconnect_timer, &QTimer::timeout, this, &RdpView::connect_session);
    // Started on the next turn, once the view is in its tab and its signal is listened to.
    QTimer::singleShot(0, this, &RdpView::connect_session);
}

void RdpView::emit_state(const QString& text) { emit state_changed(conn->id, text); }

bool RdpView::make_client()
{
    RdpHost* host = platform::make_rdp_host(this);
    bool loaded = false;
    for (const QString& id : IDS) {
        if (host->set_control(id)) {
            loaded = true;
            break;
        }
    }
    if (!loaded) {
        // The placeholder stays and client stays null, so is_connected reports false.
        host->deleteLater();
        placeholder->setText("Remote Desktop ActiveX unavailable");
        return false;
    }
    client = host;
    box->replaceWidget(placeholder, client);
    placeholder->hide();
    connect(client, &RdpHost::OnConnected, this, &RdpView::connected);
    connect(client, &RdpHost::OnDisconnected, this, &RdpView::disconnected);
    connect(client, &RdpHost::OnFatalError, this,
            [this](int code) { emit_state(QString("Fatal RDP error %1").arg(code)); });
    connect(client, &RdpHost::certificate_not_trusted, this, &RdpView::certificate_not_trusted);
    connect(client, &RdpHost::OnRequestGoFullScreen, this, &SessionView::full_screen_toggle_requested);
    connect(client, &RdpHost::OnRequestLeaveFullScreen, this, &SessionView::full_screen_toggle_requested);
    client->show();
    return true;
}

void RdpView::connect_session()
{
    // A new attempt counts as unplanned, so its drop may be retried, and as not ended, which hides
    // the reconnect button.
    manual = false;
    set_ended(false);
    emit_state("Connecting…");
    if (!make_client())
        return;
    try {
        set_up_client();
    } catch (const Failure& failure) {
        emit_state("Setup failed: " + failure.text());
    }
}

void RdpView::set_up_client()
{
    const Connection& c = *conn;
    // A tab stretched across several large screens can be wider than the protocol carries.
    QSize desktop = size().boundedTo(QSize(MAX_DESKTOP_SIDE, MAX_DESKTOP_SIDE));
    // Example: a 10000 by 700 tab with "Fit window" sends 8192 by 700; a 640 by 480 tab sends 800
    // by 600 after the qMax below.
    if (c.resolution != "Fit window")
        desktop = parse_resolution(c.resolution);
    client->set_property("Server", c.host);
    client->set_property("UserName", c.username);
    client->set_property("DesktopWidth", qMax(800, desktop.width()));
    client->set_property("DesktopHeight", qMax(600, desktop.height()));
    client->set_property("ColorDepth", c.color_depth);
    client->set_property("UseMultimon", c.multi_monitor);

    std::unique_ptr<RdpSubObject> advanced;
    // The first advanced-settings object the control offers, from 9 down to 6, is used; with none,
    // the port, password and redirections are not set.
    for (const char* name : {"AdvancedSettings9", "AdvancedSettings8", "AdvancedSettings7", "AdvancedSettings6"}) {
        advanced = client->sub_object(name);
        if (advanced)
            break;
    }
    if (advanced) {
        advanced->set_property("RDPPort", c.port);
        advanced->set_property("EnableCredSspSupport", true);
        advanced->set_property("SmartSizing", c.resolution == "Fit window");
        advanced->set_property("ClearTextPassword", password);
        advanced->set_property("RedirectClipboard", c.clipboard);
        advanced->set_property("RedirectDrives", c.drives);
        advanced->set_property("RedirectPrinters", c.printers);
        advanced->set_property("AudioRedirectionMode", c.audio ? 0 : 2);
        advanced->set_property("ConnectToAdministerServer", c.admin_session);
        // Ctrl+Alt+Break then asks this window for full screen instead of the control taking
        // the screen itself.
        advanced->set_property("ContainerHandledFullScreen", 1);
        advanced.reset();
    }
    if (!c.gateway.isEmpty()) {
        // The gateway is set only when the control offers TransportSettings4; otherwise it is left
        // out without an error.
        if (std::unique_ptr<RdpSubObject> transport = client->sub_object("TransportSettings4")) {
            transport->set_property("GatewayHostname", c.gateway);
            transport->set_property("GatewayUsageMethod", 1);
        }
    }
    client->dynamic_call("Connect()");
}

void RdpView::connected()
{
    // A session that comes up gets a full three retries for its next drop, and the password is
    // held only until then.
    retries = 0;
    password.clear();
    emit_state("Connected");
}

void RdpView::disconnected(int code)
{
    const QString reason = rdp_reason(code);
    // The control is taken out first, so every path below leaves the placeholder showing the
    // reason.
    clear(reason);
    emit_state(reason);
    if (rdp_credentials_refused(code)) {
        password.clear();
        set_ended(true);
        emit credentials_refused();
        return;
    }
    // A retry uses the saved password, read again at each drop. Example: three drops in a row
    // without a connect move retries to 1, 2 and 3, and the fourth drop ends the view.
    const std::optional<QString> saved = read_password(*conn, KIND_PASSWORD);
    // manual, set by disconnect_session, keeps any drop reported after a user's disconnect from
    // being retried.
    if (manual || !conn->auto_reconnect || retries >= MAX_RETRIES || !saved) {
        set_ended(true);
        return;
    }
    password = *saved;
    ++retries;
    placeholder->setText(QString("%1\nReconnecting %2/3…").arg(reason).arg(retries));
    reconnect_timer->start();
}

void RdpView::certificate_not_trusted()
{
    const QString reason = "The server's certificate was not trusted";
    password.clear();
    clear(reason);
    set_ended(true);
    emit_state(reason);
}

void RdpView::clear(const QString& message)
{
    // client is nulled before the swap, so is_connected and disconnect_session see no control from
    // here on.
    if (client) {
        RdpHost* old = client;
        client = nullptr;
        box->replaceWidget(old, placeholder);
        old->hide();
        old->setParent(nullptr);
        // Deletion is deferred because clear is reached from the control's own signals, as in
        // disconnected.
        old->deleteLater();
    }
    placeholder->setText(message);
    placeholder->show();
}

void RdpView::disconnect_session()
{
    manual = true;
    // A reconnect still waiting would otherwise connect again after the user disconnected.
    reconnect_timer->stop();
    if (client && reads_true(client->get_property("Connected")))
        client->dynamic_call("Disconnect()");
    password.clear();
    clear("Disconnected");
    set_ended(true);
    emit_state("Disconnected");
}

bool RdpView::is_connected() const
{
    return client && reads_true(client->get_property("Connected"));
}

bool RdpView::can_reconnect() const { return ended_; }

void RdpView::reconnect(const QString& secret)
{
    // Does nothing while a session is live or a retry is pending, since ended_ is then false.
    if (!ended_)
        return;
    // An ended view holds no control: a drop or a disconnect took it out.
    retries = 0;
    password = secret;
    connect_session();
}

void RdpView::set_ended(bool ended)
{
    ended_ = ended;
    reconnect_button->setVisible(ended);
}
