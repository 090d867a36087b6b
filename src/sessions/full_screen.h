#pragma once

#include <QList>
#include <QMargins>
#include <QObject>

class QFrame;
class QLabel;
class QLayout;
class QMainWindow;
class QPoint;
class QPropertyAnimation;
class QTimer;
class QWidget;
class SessionTabs;

// F11 and the Fullscreen button. With a session tab current the session is shown alone on the
// whole screen: the window goes full screen with everything around the tabs hidden, and a small
// bar slides in when the pointer reaches the top edge, to leave again. With the Welcome tab
// current the window goes full screen as it is.
class FullScreen : public QObject {
    Q_OBJECT
public:
    static constexpr int POINTER_LOOK_MS = 120;
    static constexpr int SLIDE_MS = 150;
    // The strip at the top edge of the screen that brings the bar in.
    static constexpr int EDGE_PIXELS = 3;

    // `around` are the window's parts hidden while a session is alone (header, server list,
    // status bar); `content` is the layout around the tabs, whose margins go meanwhile.
    FullScreen(QMainWindow* window, SessionTabs& tabs, QList<QWidget*> around, QLayout* content);

    void toggle();
    void show_session();
    void leave();
    bool showing_session() const { return showing_session_; }
    // Where the pointer is, in screen coordinates: at the top edge the bar slides in, well below
    // it the bar slides out. Looked at a few times a second while a session is alone, since the
    // session's own widget takes the mouse.
    void pointer_at(const QPoint& global);
    QFrame* bar() const { return bar_; }
    bool bar_shown() const { return bar_shown_; }

private:
    void build_bar();
    void slide_bar(bool in);
    void set_frame_shown(bool shown);

    QMainWindow* window_;
    SessionTabs& tabs_;
    QList<QWidget*> around_;
    QLayout* content_;
    QMargins content_margins_;
    bool showing_session_ = false;
    QFrame* bar_ = nullptr;
    QLabel* bar_title_ = nullptr;
    QPropertyAnimation* slide_ = nullptr;
    QTimer* pointer_timer_ = nullptr;
    bool bar_shown_ = false;
};
