/*
 * Hosts the Remote Desktop control on FreeRDP. It stores the control's properties under lower-case
 * names once a known control id is set. A Connect() call turns those properties into options and
 * starts a FreeRdpSession, whose listener callbacks arrive on the GUI thread. Each callback
 * compares a generation number, so a session replaced by a newer connect can no longer emit events
 * or draw. Frames and pointer shapes go to a RemoteCanvas inside a scroll area, and clipboard text
 * flows both ways while redirection is on.
 */
#include "platform/linux/freerdp_host.h"

#include "platform/linux/freerdp_options.h"
#include "platform/linux/freerdp_session.h"
#include "platform/linux/remote_canvas.h"
#include "platform/linux/sound_system.h"
#include "platform/rdp_certificate.h"

#include <freerdp/locale/keyboard.h>
#include <freerdp/locale/locale.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace platform::linux_backend {
namespace {

// Sessions still closing at exit get this long to tell their servers.
const int EXIT_WAIT_MS = 2000;

// Found out once: the layout the server maps scan codes with and, on X11, FreeRDP's table from
// the X key codes to scan codes. Elsewhere FreeRDP's X11 detection would start X programs that
// complain on stderr; the locale tells the layout instead.
uint32_t keyboard_layout()
{
    // The lambda runs once per process, on the first call, and every later connect reuses its
    // result. When FreeRDP finds nothing (id 0), 0x409 is used, the same default that RdpOptions
    // carries.
    static const uint32_t layout = [] {
        DWORD id = 0;
        // "xcb" is Qt's X11 platform. Only there is freerdp_keyboard_init asked, which also sets
        // up FreeRDP's table from X key codes.
        if (QGuiApplication::platformName() == "xcb")
            id = freerdp_keyboard_init(0);
        else
            freerdp_detect_keyboard_layout_from_system_locale(&id);
        return id ? uint32_t(id) : 0x409u;
    }();
    return layout;
}

// Registers one post routine for the whole process, however many hosts connect. Qt runs it while
// the application object is destroyed, so closing sessions get up to EXIT_WAIT_MS to finish.
void wait_for_sessions_at_exit()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    qAddPostRoutine([] { FreeRdpSession::wait_for_all(EXIT_WAIT_MS); });
}

// AdvancedSettings, AdvancedSettings2 ... AdvancedSettings9, TransportSettings ...
// TransportSettings4: the versions of the sub-objects the control has.
bool is_sub_object(const QString& name)
{
    // For example, "advancedsettings9" and "TransportSettings" match, while "AdvancedSettings10"
    // and "AdvancedSettings1" do not.
    static const QRegularExpression names(
        "^(AdvancedSettings([2-9])?|TransportSettings([2-4])?)$", QRegularExpression::CaseInsensitiveOption);
    return names.match(name).hasMatch();
}

// Every sub-object writes straight into its host's property map, so a property set through
// AdvancedSettings2 reads back the same as one set on the control itself.
class HostSubObject : public RdpSubObject {
public:
    explicit HostSubObject(FreeRdpHost* host) : host_(host) {}
    void set_property(const char* name, const QVariant& value) override { host_->set_property(name, value); }

private:
    FreeRdpHost* host_;
};

}  // namespace

FreeRdpHost::FreeRdpHost(QWidget* parent) : RdpHost(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The canvas sits in a frameless, centred scroll area; present() decides later whether it
    // scrolls or stretches.
    scroller_ = new QScrollArea;
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setFocusPolicy(Qt::NoFocus);
    scroller_->setAlignment(Qt::AlignCenter);
    canvas_ = new RemoteCanvas;
    scroller_->setWidget(canvas_);
    layout->addWidget(scroller_);
    // Focus given to the host passes on to the canvas, which takes the keys for the session.
    setFocusProxy(canvas_);
    // The control asks its container to go full screen, or to leave it; the container knows
    // which it is in, so one request stands for both.
    connect(canvas_, &RemoteCanvas::full_screen_key, this, &RdpHost::OnRequestGoFullScreen);
    // Local clipboard changes are watched for the host's whole life; local_clipboard_changed
    // filters them by the setting of the last connect.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &FreeRdpHost::local_clipboard_changed);
}

// The session's thread holds the session too, so it may outlive the host. disconnect only asks it
// to stop, and its later calls are dropped once the host is gone.
FreeRdpHost::~FreeRdpHost()
{
    if (session_)
        session_->disconnect();
}

bool FreeRdpHost::is_control_id(const QString& id)
{
    // Accepts "MsTscAx.MsTscAx" alone or with a suffix from ".1" to ".13", in any case; ".0" and
    // ".14" are refused.
    static const QRegularExpression ids("^MsTscAx\\.MsTscAx(\\.([1-9]|1[0-3]))?$",
                                        QRegularExpression::CaseInsensitiveOption);
    return ids.match(id).hasMatch();
}

bool FreeRdpHost::set_control(const QString& id)
{
    if (!is_control_id(id))
        return false;
    // Until this is set, property writes and reads, sub-objects and calls are all refused.
    loaded_ = true;
    return true;
}

void FreeRdpHost::set_property(const char* name, const QVariant& value)
{
    // Keys are stored lower-case, so "Server" and "SERVER" write the same entry. Names the control
    // does not have are dropped silently.
    const QString key = QString(name).toLower();
    if (loaded_ && is_rdp_property(key))
        properties_.insert(key, value);
}

QVariant FreeRdpHost::get_property(const char* name)
{
    const QString key = QString(name).toLower();
    if (!loaded_)
        return QVariant();
    // Read live from the session rather than from the map, so it follows the connection's own
    // state.
    if (key == "connected")
        return int(session_ ? session_->state() : FreeRdpSession::NOT_CONNECTED);
    // The password can be written, never read back, as with the ActiveX control.
    if (key == "cleartextpassword")
        return QVariant();
    // An unset property comes back as an invalid QVariant.
    return properties_.value(key);
}

std::unique_ptr<RdpSubObject> FreeRdpHost::sub_object(const QString& name)
{
    if (!loaded_ || !is_sub_object(name))
        return nullptr;
    return std::make_unique<HostSubObject>(this);
}

bool FreeRdpHost::dynamic_call(const char* signature)
{
    // Spaces are stripped, so "Connect ( )" counts as Connect().
    const QString call = QString(signature).remove(' ');
    if (!loaded_)
        return false;
    if (call.compare("Connect()", Qt::CaseInsensitive) == 0)
        return connect_session();
    if (call.compare("Disconnect()", Qt::CaseInsensitive) == 0)
        return disconnect_session();
    return false;
}

bool FreeRdpHost::connect_session()
{
    // A session that is connecting or connected must be disconnected first; a finished one is
    // simply replaced.
    if (session_ && session_->state() != FreeRdpSession::NOT_CONNECTED)
        return false;
    RdpOptions options = rdp_options(properties_);
    options.keyboard_layout = keyboard_layout();
    options.local_sound = local_sound_available();
    // The password stays with the connection only.
    properties_.remove("cleartextpassword");
    clipboard_ = options.clipboard;
    // Presentation is set from the options before the session can deliver a frame.
    present(options.smart_sizing, QSize(options.desktop_width, options.desktop_height));

    // Each connect takes a new number. Callbacks of an earlier session compare their captured
    // number with generation_ and do nothing once a later connect has run.
    const int generation = ++generation_;
    const auto current = [this, generation] { return generation == generation_; };
    SessionListener listener;
    listener.connected = [this, current] {
        if (!current())
            return;
        // Focus is taken only when the host is shown, so a hidden view does not pull keyboard
        // focus.
        if (isVisible())
            canvas_->setFocus(Qt::OtherFocusReason);
        emit OnConnected();
    };
    listener.ended = [this, current](int code) {
        if (current())
            emit OnDisconnected(code);
    };
    listener.certificate_refused = [this, current] {
        if (current())
            emit certificate_not_trusted();
    };
    listener.frame = [this, current](SharedFrame& frame) {
        if (current())
            canvas_->take_frame(frame);
    };
    listener.remote_clipboard = [this, current](const QString& text) {
        if (current())
            show_remote_clipboard(text);
    };
    listener.pointer = [this, current](const QImage& image, QPoint hot_spot) {
        if (current())
            canvas_->show_pointer(image, hot_spot);
    };
    // Certificate questions are answered with no generation check, because the session thread
    // waits on the result.
    listener.certificate = [this](const RdpServerCertificate& certificate) {
        return check_rdp_certificate(window(), certificate);
    };
    // Registered before the first session starts, so every session is waited for at exit.
    wait_for_sessions_at_exit();
    session_ = FreeRdpSession::start(options, this, std::move(listener));
    canvas_->attach(session_);
    // The session starts with the current local text, so the server can paste what was copied
    // before connecting.
    if (clipboard_)
        session_->set_local_clipboard(QGuiApplication::clipboard()->text());
    return true;
}

bool FreeRdpHost::disconnect_session()
{
    // Returns false when there is nothing to stop; disconnect() itself returns before the session
    // has ended.
    if (!session_ || session_->state() == FreeRdpSession::NOT_CONNECTED)
        return false;
    session_->disconnect();
    return true;
}

// With smart sizing the canvas follows the scroll area's size and no bars show. Without it the
// canvas is fixed at the desktop size, e.g. 1024×768, and bars appear when the host is smaller.
void FreeRdpHost::present(bool smart_sizing, QSize desktop)
{
    canvas_->set_smart_sizing(smart_sizing);
    scroller_->setWidgetResizable(smart_sizing);
    const Qt::ScrollBarPolicy bars = smart_sizing ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    scroller_->setHorizontalScrollBarPolicy(bars);
    scroller_->setVerticalScrollBarPolicy(bars);
    if (smart_sizing) {
        // Clears the fixed size that an earlier connect without smart sizing left behind.
        canvas_->setMinimumSize(0, 0);
        canvas_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        canvas_->setFixedSize(desktop);
    }
}

void FreeRdpHost::show_remote_clipboard(const QString& text)
{
    // Text from the server is ignored while redirection is off.
    if (clipboard_)
        QGuiApplication::clipboard()->setText(text);
}

void FreeRdpHost::local_clipboard_changed()
{
    // Both the redirection flag and the session are those of the last connect.
    if (clipboard_ && session_)
        session_->set_local_clipboard(QGuiApplication::clipboard()->text());
}

RdpHost* make_freerdp_host(QWidget* parent) { return new FreeRdpHost(parent); }

}  // namespace platform::linux_backend
