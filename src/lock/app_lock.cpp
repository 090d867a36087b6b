#include "lock/app_lock.h"

#include "common/constants.h"
#include "common/failure.h"
#include "lock/activity_filter.h"
#include "lock/pin_hash.h"
#include "platform/platform.h"
#include "platform/secret_store_retry.h"
#include "secrets/pin_store.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace {

// Titles and labels of the two prompts that make a new PIN.
struct NewPinPrompts {
    QString title;
    QString label;
    QString confirm_title;
    QString confirm_label;
};

const NewPinPrompts SET_PIN_PROMPTS{"App lock", "New PIN:", "App lock", "Confirm new PIN:"};
const NewPinPrompts LOCK_APP_PROMPTS{"Create app lock PIN", "Create a PIN to lock this application:",
                                     "Confirm app lock PIN", "Enter the PIN again:"};

std::optional<QString> ask_pin(QWidget* parent, const QString& title, const QString& label)
{
    return dialogs::get_text(parent, title, label, QLineEdit::Password, QString());
}

// Asks for the current PIN; true only when the user typed the PIN whose hash is stored.
bool confirm_current_pin(QWidget* window, const QString& title, const QString& stored)
{
    const std::optional<QString> typed = ask_pin(window, title, "Enter current PIN:");
    if (!typed)
        return false;
    if (pin_hash(*typed) != stored) {
        dialogs::warning(window, "App lock", "Incorrect PIN.");
        return false;
    }
    return true;
}

// Asks for a new PIN and its repetition and stores its hash. The stored hash, or nothing when
// the user gave up or the hash could not be saved; the user has then been told why.
std::optional<QString> create_pin(QWidget* parent, const NewPinPrompts& prompts)
{
    const std::optional<QString> pin = ask_pin(parent, prompts.title, prompts.label);
    if (!pin)
        return std::nullopt;
    if (pin->isEmpty()) {
        dialogs::warning(parent, "App lock", "PIN cannot be blank.");
        return std::nullopt;
    }
    const std::optional<QString> again = ask_pin(parent, prompts.confirm_title, prompts.confirm_label);
    if (!again)
        return std::nullopt;
    if (*again != *pin) {
        dialogs::warning(parent, "App lock", "The PINs do not match.");
        return std::nullopt;
    }
    const QString hash = pin_hash(*pin);
    try {
        save_pin_hash(hash);
    } catch (const Failure& failure) {
        dialogs::critical(parent, "App lock",
                          "Could not save the lock PIN in Windows Credential Manager:\n" + failure.text());
        return std::nullopt;
    }
    return hash;
}

// What a PIN that is stored but cannot be read now keeps from happening, and why.
QString unreadable_pin_text(const PinHashLookup& lookup, const QString& consequence)
{
    QString text = "An app lock PIN is saved, but it cannot be read now:\n" + lookup.unreadable;
    const QString store = platform::unreachable_secret_store();
    if (!store.isEmpty() && store != lookup.unreadable)
        text += "\n" + store;
    return text + "\n\n" + consequence;
}

// Asks Retry or Quit until the stored PIN can be read; nothing when the user quits. A PIN that
// exists but cannot be read is never replaced by a new one, which would overwrite the real PIN
// once its store answers again: a lock anyone could reset by starting without the keyring.
std::optional<PinHashLookup> wait_until_readable(PinHashLookup lookup)
{
    while (!lookup.unreadable.isEmpty()) {
        const QString text =
            unreadable_pin_text(lookup, "Start the desktop keyring and choose Retry, or Quit.");
        if (!dialogs::retry_or_quit(nullptr, constants().APP_NAME, text))
            return std::nullopt;
        platform::retry_secret_store();
        lookup = look_up_pin_hash();
    }
    return lookup;
}

// The stored PIN hash for a command that changes the lock, or nothing with the reason shown when
// a stored PIN cannot be read: the lock then stays as it is.
std::optional<PinHashLookup> pin_for_change(QWidget* window, const QString& title)
{
    const PinHashLookup lookup = look_up_pin_hash();
    if (lookup.unreadable.isEmpty())
        return lookup;
    dialogs::warning(window, title,
                     unreadable_pin_text(lookup, "The app lock stays as it is until the PIN can be read."));
    return std::nullopt;
}

// Asks until the PIN of the stored hash is typed. There is no way out but the right PIN: a
// cancel asks again at once.
void wait_for_right_pin(const QString& stored)
{
    for (;;) {
        const std::optional<QString> typed =
            ask_pin(nullptr, constants().APP_NAME, "Application locked. Enter PIN:");
        if (!typed)
            continue;
        if (pin_hash(*typed) == stored)
            return;
        dialogs::warning(nullptr, constants().APP_NAME, "Incorrect PIN.");
    }
}

// Hides every other window of the application that is open, so that nothing stays readable
// behind the lock. Dialogs are hidden through their native window: hiding the widget itself
// would end a running exec() as if the user had declined. Menus and tool tips just close.
QList<QPointer<QWidget>> hide_other_windows(QWidget* main_window)
{
    QList<QPointer<QWidget>> hidden;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == main_window || !widget->isVisible())
            continue;
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip) {
            widget->hide();
        } else if (QWindow* handle = widget->windowHandle()) {
            handle->hide();
            hidden.append(widget);
        }
    }
    return hidden;
}

// Brings back what hide_other_windows hid, above the main window; the last one, usually the
// modal dialog that was waiting for an answer, takes the focus.
void show_other_windows(const QList<QPointer<QWidget>>& hidden)
{
    QWidget* last = nullptr;
    for (const QPointer<QWidget>& widget : hidden) {
        if (!widget || !widget->windowHandle())
            continue;
        widget->windowHandle()->show();
        widget->raise();
        last = widget;
    }
    if (last)
        last->activateWindow();
}

}  // namespace

// Marks the lock prompts as open for as long as it lives. The idle timer stays stopped
// meanwhile, so that a time-out cannot stack a second prompt, and runs again afterwards.
class AppLock::PromptGuard {
public:
    explicit PromptGuard(AppLock& lock) : lock_(lock)
    {
        lock_.lock_prompt_open_ = true;
        lock_.reset_idle();
    }
    ~PromptGuard()
    {
        lock_.lock_prompt_open_ = false;
        lock_.reset_idle();
    }
    PromptGuard(const PromptGuard&) = delete;
    PromptGuard& operator=(const PromptGuard&) = delete;

private:
    AppLock& lock_;
};

AppLock::AppLock(QWidget* window)
    : QObject(window), window_(window), idle_timer_(new QTimer(this)), activity_(new ActivityFilter(this))
{
    idle_timer_->setSingleShot(true);
    connect(idle_timer_, &QTimer::timeout, this, [this] { lock_app(); });
    const PinHashLookup pin = look_up_pin_hash();
    pin_enabled_ = (pin.hash || !pin.unreadable.isEmpty()) && !is_lock_disabled();
    connect(activity_, &ActivityFilter::activity, this, &AppLock::reset_idle);
    qApp->installEventFilter(activity_);
    reset_idle();
}

void AppLock::reset_idle()
{
    if (pin_enabled_ && !lock_prompt_open_)
        idle_timer_->start(IDLE_TIME_MS);
    else
        idle_timer_->stop();
}

void AppLock::show_window()
{
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppLock::set_pin()
{
    const std::optional<PinHashLookup> lookup = pin_for_change(window_, "App lock");
    if (!lookup)
        return;
    const std::optional<QString>& stored = lookup->hash;
    if (stored && !stored->isEmpty() && !is_lock_disabled()
        && !confirm_current_pin(window_, "App lock", *stored))
        return;
    if (!create_pin(window_, SET_PIN_PROMPTS))
        return;
    pin_enabled_ = true;
    reset_idle();
    dialogs::information(window_, "App lock", "App lock is enabled.");
}

void AppLock::disable_app_lock()
{
    const std::optional<PinHashLookup> lookup = pin_for_change(window_, "Disable app lock");
    if (!lookup)
        return;
    const std::optional<QString>& stored = lookup->hash;
    if (stored && !stored->isEmpty() && !confirm_current_pin(window_, "Disable app lock", *stored))
        return;
    if (!dialogs::question(window_, "Disable app lock",
                           "Stop asking for a PIN at startup and disable automatic locking?"))
        return;
    try {
        delete_pin_hash();
        set_lock_disabled(true);
    } catch (const Failure& failure) {
        dialogs::critical(window_, "App lock", "Could not disable app lock:\n" + failure.text());
        return;
    }
    pin_enabled_ = false;
    reset_idle();
    dialogs::information(window_, "App lock", "App lock is disabled. You can enable it again from the menu.");
}

void AppLock::lock_app(bool startup)
{
    // A time-out while a lock prompt is open would only stack a second prompt over it.
    if (lock_prompt_open_)
        return;

    if (is_lock_disabled()) {
        pin_enabled_ = false;
        reset_idle();
        if (startup)
            show_window();
        else if (dialogs::question(window_, "App lock", "App lock is disabled. Enable it now?"))
            set_pin();
        return;
    }

    QList<QPointer<QWidget>> others;
    {
        const PromptGuard guard(*this);
        std::optional<PinHashLookup> lookup = look_up_pin_hash();
        if (!lookup->unreadable.isEmpty()) {
            // Nothing of the window stays readable while the PIN cannot be read.
            others = hide_other_windows(window_);
            window_->hide();
            lookup = wait_until_readable(*lookup);
            if (!lookup) {
                QCoreApplication::quit();
                return;
            }
        }
        std::optional<QString> stored = lookup->hash;
        if (!stored || stored->isEmpty()) {
            // Before start-up has shown the window, the prompts stand on their own.
            stored = create_pin(startup ? nullptr : window_, LOCK_APP_PROMPTS);
            if (!stored) {
                if (startup) {
                    QCoreApplication::quit();
                } else if (!window_->isVisible()) {
                    show_window();
                    show_other_windows(others);
                }
                return;
            }
            pin_enabled_ = true;
            if (startup) {
                show_window();
                return;
            }
        }
        others += hide_other_windows(window_);
        window_->hide();
        wait_for_right_pin(*stored);
    }
    show_window();
    show_other_windows(others);
}
