#pragma once

#include <QObject>

class QTimer;
class QWidget;
class ActivityFilter;

// The application lock: the PIN asked for at start-up, on request and after 15 minutes without
// user activity, and the commands that set, change and disable the PIN. While it asks, the
// window and every other window of the application are hidden.
class AppLock : public QObject {
    Q_OBJECT
public:
    static constexpr int IDLE_TIME_MS = 900000;

    // Locks window; reads whether a PIN is active and starts watching the user's activity.
    explicit AppLock(QWidget* window);

    void lock_app(bool startup = false);
    void set_pin();
    void disable_app_lock();
    // Starts the idle time over, or stops it while no PIN is active or a lock prompt is open.
    void reset_idle();

    bool pin_enabled() const { return pin_enabled_; }
    // True while lock_app asks for a PIN; the idle timer then stays stopped.
    bool lock_prompt_open() const { return lock_prompt_open_; }
    QTimer* idle_timer() const { return idle_timer_; }
    ActivityFilter* activity() const { return activity_; }

private:
    class PromptGuard;

    void show_window();

    QWidget* window_;
    QTimer* idle_timer_;
    ActivityFilter* activity_;
    bool pin_enabled_ = false;
    bool lock_prompt_open_ = false;
};
