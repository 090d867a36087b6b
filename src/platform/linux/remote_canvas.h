#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>

namespace platform::linux_backend {

class FreeRdpSession;
class SharedFrame;

// The remote desktop on screen: paints the picture the connection thread drew, scaled into the
// widget with its aspect kept when smart sizing is on, and sends keyboard and mouse input to
// the session as scan codes and desktop coordinates.
class RemoteCanvas : public QWidget {
    Q_OBJECT
public:
    explicit RemoteCanvas(QWidget* parent = nullptr);

    // The session that receives input from now on; nullptr stops input.
    void attach(std::shared_ptr<FreeRdpSession> session);
    void set_smart_sizing(bool on);
    bool smart_sizing() const { return smart_sizing_; }
    // Takes what changed in `frame` and repaints only that.
    void take_frame(SharedFrame& frame);
    void show_pointer(const QImage& image, QPoint hot_spot);

    const QImage& desktop() const { return desktop_; }
    // Where the desktop is drawn in the widget.
    QRect desktop_rect() const;
    // The desktop point under a point of the widget.
    QPoint to_desktop(QPoint at) const;

    QSize sizeHint() const override;

signals:
    // Ctrl+Alt+Break, the Remote Desktop client's key for full screen; it never reaches the
    // server.
    void full_screen_key();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void key(QKeyEvent* event, bool down);
    uint32_t scan_code(const QKeyEvent& event) const;
    void match_modifiers(Qt::KeyboardModifiers modifiers);
    void press(uint32_t code);
    void release(uint32_t code);
    void release_all_keys();
    bool holds(uint32_t code) const;
    void mouse_button(QMouseEvent* event, bool down);
    void wheel(int delta, bool horizontal, QPoint at);
    QRegion widget_region(const QRegion& desktop_region) const;

    std::shared_ptr<FreeRdpSession> session_;
    QImage desktop_;
    bool smart_sizing_ = false;
    // Keys held down on the server: what was pressed here, and the scan code sent for it.
    std::map<uint32_t, uint32_t> held_;
};

}  // namespace platform::linux_backend
