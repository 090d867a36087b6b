#include "platform/linux/remote_canvas.h"

#include "platform/linux/freerdp_keys.h"
#include "platform/linux/freerdp_session.h"

#include <freerdp/input.h>
#include <freerdp/locale/keyboard.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTransform>

#include <algorithm>

namespace platform::linux_backend {
namespace {

const uint32_t LEFT_SHIFT = 0x2A;
const uint32_t RIGHT_SHIFT = 0x36;
const uint32_t LEFT_CTRL = 0x1D;
const uint32_t RIGHT_CTRL = 0x1D | RDP_EXTENDED;
const uint32_t LEFT_ALT = 0x38;
const uint32_t RIGHT_ALT = 0x38 | RDP_EXTENDED;
const uint32_t LEFT_WIN = 0x5B | RDP_EXTENDED;
const uint32_t RIGHT_WIN = 0x5C | RDP_EXTENDED;
const uint32_t END_KEY = 0x4F | RDP_EXTENDED;
const uint32_t DELETE_KEY = 0x53 | RDP_EXTENDED;
// Pause, which Ctrl turns into Break.
const uint32_t PAUSE_KEY = 0x46 | RDP_EXTENDED;
const int WHEEL_STEP = 120;

// On X11 the event carries the key's own code, which names the physical key whatever the
// layout; FreeRDP's table turns it into a scan code.
bool has_x11_key_codes() { return QGuiApplication::platformName() == "xcb"; }

}  // namespace

RemoteCanvas::RemoteCanvas(QWidget* parent) : QWidget(parent)
{
    setObjectName("remoteDesktop");
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void RemoteCanvas::attach(std::shared_ptr<FreeRdpSession> session)
{
    release_all_keys();
    session_ = std::move(session);
}

void RemoteCanvas::set_smart_sizing(bool on)
{
    smart_sizing_ = on;
    updateGeometry();
    update();
}

QSize RemoteCanvas::sizeHint() const { return desktop_.isNull() ? QSize(800, 600) : desktop_.size(); }

void RemoteCanvas::take_frame(SharedFrame& frame)
{
    const QSize before = desktop_.size();
    const QRegion changed = frame.take(desktop_);
    if (desktop_.size() != before) {
        if (!smart_sizing_)
            setFixedSize(desktop_.size());
        updateGeometry();
        update();
        return;
    }
    if (!changed.isEmpty())
        update(widget_region(changed));
}

void RemoteCanvas::show_pointer(const QImage& image, QPoint hot_spot)
{
    if (image.isNull())
        unsetCursor();
    else
        setCursor(QCursor(QPixmap::fromImage(image), hot_spot.x(), hot_spot.y()));
}

QRect RemoteCanvas::desktop_rect() const
{
    if (desktop_.isNull())
        return QRect();
    if (!smart_sizing_)
        return QRect(QPoint(0, 0), desktop_.size());
    const QSize scaled = desktop_.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
}

QPoint RemoteCanvas::to_desktop(QPoint at) const
{
    const QRect shown = desktop_rect();
    if (shown.isEmpty())
        return QPoint();
    const int x = (at.x() - shown.x()) * desktop_.width() / shown.width();
    const int y = (at.y() - shown.y()) * desktop_.height() / shown.height();
    return QPoint(std::clamp(x, 0, desktop_.width() - 1), std::clamp(y, 0, desktop_.height() - 1));
}

QRegion RemoteCanvas::widget_region(const QRegion& desktop_region) const
{
    const QRect shown = desktop_rect();
    if (!smart_sizing_ || shown.isEmpty())
        return desktop_region;
    QTransform map = QTransform::fromTranslate(shown.x(), shown.y());
    map.scale(qreal(shown.width()) / desktop_.width(), qreal(shown.height()) / desktop_.height());
    QRegion region;
    // One pixel more on each side: smooth scaling blends each pixel with its neighbours.
    for (const QRect& rect : desktop_region)
        region += map.mapRect(QRectF(rect)).toAlignedRect().adjusted(-1, -1, 1, 1);
    return region;
}

void RemoteCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect shown = desktop_rect();
    const QRegion outside = QRegion(event->rect()) - shown;
    for (const QRect& rect : outside)
        painter.fillRect(rect, palette().window());
    if (desktop_.isNull())
        return;
    if (!smart_sizing_) {
        for (const QRect& rect : event->region())
            painter.drawImage(rect.topLeft(), desktop_, rect & desktop_.rect());
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRegion(event->region() & shown);
    painter.drawImage(shown, desktop_);
}

bool RemoteCanvas::event(QEvent* event)
{
    // Every key belongs to the remote desktop while it has the focus, as with the ActiveX
    // control: the window's shortcuts do not take them away.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Tab and Backtab go to the server instead of moving the focus.
bool RemoteCanvas::focusNextPrevChild(bool) { return false; }

void RemoteCanvas::keyPressEvent(QKeyEvent* event) { key(event, true); }

void RemoteCanvas::keyReleaseEvent(QKeyEvent* event) { key(event, false); }

uint32_t RemoteCanvas::scan_code(const QKeyEvent& event) const
{
    if (has_x11_key_codes() && event.nativeScanCode() > 8) {
        if (const uint32_t code = freerdp_keyboard_get_rdp_scancode_from_x11_keycode(event.nativeScanCode()))
            return code;
    }
    return scan_code_for_qt_key(event.key(), event.modifiers() & Qt::KeypadModifier);
}

void RemoteCanvas::key(QKeyEvent* event, bool down)
{
    event->accept();
    // X11 repeats a held key as release and press pairs; the server repeats on presses alone.
    if (!session_ || (event->isAutoRepeat() && !down))
        return;
    const uint32_t code = scan_code(*event);
    const bool ctrl_alt = (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
                          == (Qt::ControlModifier | Qt::AltModifier);
    const bool pause = code == PAUSE_KEY || event->key() == Qt::Key_Pause || event->key() == Qt::Key_Cancel;
    if (ctrl_alt && pause) {
        if (down && !event->isAutoRepeat())
            emit full_screen_key();
        return;
    }
    if (!code)
        return;
    if (!is_modifier_scan_code(code))
        match_modifiers(event->modifiers());
    if (down)
        press(code);
    else
        release(code);
}

void RemoteCanvas::press(uint32_t code)
{
    // Ctrl+Alt+Del would go to this machine; Ctrl+Alt+End asks the server for it instead.
    const bool ctrl = holds(LEFT_CTRL) || holds(RIGHT_CTRL);
    const bool alt = holds(LEFT_ALT) || holds(RIGHT_ALT);
    const uint32_t sent = code == END_KEY && ctrl && alt ? DELETE_KEY : code;
    held_[code] = sent;
    session_->send_key(sent, true);
}

void RemoteCanvas::release(uint32_t code)
{
    const auto held = held_.find(code);
    const uint32_t sent = held == held_.end() ? code : held->second;
    if (held != held_.end())
        held_.erase(held);
    session_->send_key(sent, false);
}

bool RemoteCanvas::holds(uint32_t code) const { return held_.count(code) != 0; }

// Events made by programs, and some systems, carry modifiers without their own key events;
// the server is brought to the same modifier state before the key itself.
void RemoteCanvas::match_modifiers(Qt::KeyboardModifiers modifiers)
{
    struct Modifier {
        Qt::KeyboardModifier flag;
        uint32_t left;
        uint32_t right;  // 0: the right-hand key is not this modifier
    };
    static const Modifier all[] = {
        {Qt::ShiftModifier, LEFT_SHIFT, RIGHT_SHIFT},
        {Qt::ControlModifier, LEFT_CTRL, RIGHT_CTRL},
        // The right Alt is AltGr on most layouts, which Qt does not report as Alt.
        {Qt::AltModifier, LEFT_ALT, 0},
        {Qt::MetaModifier, LEFT_WIN, RIGHT_WIN},
    };
    for (const Modifier& modifier : all) {
        const bool wanted = modifiers.testFlag(modifier.flag);
        const bool left = holds(modifier.left);
        const bool right = modifier.right && holds(modifier.right);
        const bool alt_gr = modifier.flag == Qt::AltModifier && holds(RIGHT_ALT);
        if (wanted && !left && !right && !alt_gr)
            press(modifier.left);
        if (!wanted && left)
            release(modifier.left);
        if (!wanted && right)
            release(modifier.right);
    }
}

void RemoteCanvas::release_all_keys()
{
    if (session_) {
        for (const auto& [code, sent] : held_)
            session_->send_key(sent, false);
    }
    held_.clear();
}

void RemoteCanvas::focusOutEvent(QFocusEvent* event)
{
    // A key still down on the server when the focus leaves would repeat there for ever.
    release_all_keys();
    QWidget::focusOutEvent(event);
}

void RemoteCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (session_ && !desktop_.isNull())
        session_->send_mouse(PTR_FLAGS_MOVE, to_desktop(event->pos()));
}

void RemoteCanvas::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    mouse_button(event, true);
}

void RemoteCanvas::mouseReleaseEvent(QMouseEvent* event) { mouse_button(event, false); }

void RemoteCanvas::mouse_button(QMouseEvent* event, bool down)
{
    event->accept();
    if (!session_ || desktop_.isNull())
        return;
    const QPoint at = to_desktop(event->pos());
    switch (event->button()) {
    case Qt::LeftButton:
        session_->send_mouse(PTR_FLAGS_BUTTON1 | (down ? PTR_FLAGS_DOWN : 0), at);
        break;
    case Qt::RightButton:
        session_->send_mouse(PTR_FLAGS_BUTTON2 | (down ? PTR_FLAGS_DOWN : 0), at);
        break;
    case Qt::MiddleButton:
        session_->send_mouse(PTR_FLAGS_BUTTON3 | (down ? PTR_FLAGS_DOWN : 0), at);
        break;
    case Qt::BackButton:
        session_->send_extended_mouse(PTR_XFLAGS_BUTTON1 | (down ? PTR_XFLAGS_DOWN : 0), at);
        break;
    case Qt::ForwardButton:
        session_->send_extended_mouse(PTR_XFLAGS_BUTTON2 | (down ? PTR_XFLAGS_DOWN : 0), at);
        break;
    default:
        break;
    }
}

void RemoteCanvas::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (!session_ || desktop_.isNull())
        return;
    const QPoint at = to_desktop(event->position().toPoint());
    wheel(event->angleDelta().y(), false, at);
    // Qt counts a turn to the left as positive, RDP a turn to the right.
    wheel(-event->angleDelta().x(), true, at);
}

// RDP carries a turn as nine bits with the sign apart, so large turns go as several steps.
void RemoteCanvas::wheel(int delta, bool horizontal, QPoint at)
{
    while (delta != 0) {
        const int step = std::clamp(delta, -WHEEL_STEP, WHEEL_STEP);
        delta -= step;
        uint16_t flags = horizontal ? PTR_FLAGS_HWHEEL : PTR_FLAGS_WHEEL;
        if (step < 0)
            flags |= PTR_FLAGS_WHEEL_NEGATIVE | uint16_t((0x100 + step) & 0xFF);
        else
            flags |= uint16_t(step & 0xFF);
        session_->send_mouse(flags, at);
    }
}

}  // namespace platform::linux_backend
