/*
 * Keeps one tab per open session beside a Welcome tab and runs each connect. secret_for_connect
 * checks the host, verifies an SSH host key, asks for the credentials and stamps the last use;
 * open_session then builds an SshView or RdpView, files it in sessions_ under a fresh key and adds
 * its tab. Signals from each view, wired in watch, retitle its tab, reconnect it or ask again for
 * a password. Every close goes through remove_session, which drops the map entry, then the tab,
 * then deletes the view later. Keyboard tab switching is caught both by window shortcuts and by an
 * event filter on each terminal.
 */
#include "sessions/session_tabs.h"

#include "common/constants.h"
#include "platform/rdp_host.h"
#include "profiles/profile_store.h"
#include "profiles/utc_timestamp.h"
#include "rdp/rdp_view.h"
#include "ssh/host_key_check.h"
#include "ssh/ssh_view.h"
#include "terminal/ssh_terminal.h"
#include "widgets/dialogs.h"
#include "widgets/profile_selection.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTimer>
#include <QUuid>

namespace {

// The focus is given once the tab switch has been fully handled, which would otherwise move it.
void focus_terminal_later(SshView* view)
{
    // The terminal is the timer's context, so the call is dropped if the terminal is destroyed
    // before it runs.
    SshTerminal* terminal = view->terminal;
    QTimer::singleShot(0, terminal, [terminal] { terminal->setFocus(); });
}

// The remote desktop takes the keys typed while its tab is in front, as the terminal does.
void focus_remote_desktop_later(RdpView* view)
{
    // A view without a client widget gets no focus call.
    if (QWidget* control = view->client)
        QTimer::singleShot(0, control, [control] { control->setFocus(); });
}

// Ctrl+Tab and Ctrl+PgDown go to the next tab, Ctrl+Shift+Tab and Ctrl+PgUp to the previous
// one, as in every tabbed program; 0 for any other key.
int tab_step_of(const QKeyEvent& key)
{
    // Control must be held and neither Alt nor Meta; Shift only picks the direction, so
    // Ctrl+Shift+PageDown gives 0.
    const Qt::KeyboardModifiers modifiers = key.modifiers();
    if (!(modifiers & Qt::ControlModifier) || (modifiers & (Qt::AltModifier | Qt::MetaModifier)))
        return 0;
    const bool shift = modifiers & Qt::ShiftModifier;
    switch (key.key()) {
    case Qt::Key_Tab: return shift ? -1 : 1;
    // Qt reports Shift+Tab as Key_Backtab, so this key steps back whatever the Shift state.
    case Qt::Key_Backtab: return -1;
    case Qt::Key_PageDown: return shift ? 0 : 1;
    case Qt::Key_PageUp: return shift ? 0 : -1;
    default: return 0;
    }
}

}  // namespace

SessionTabs::SessionTabs(ProfileStore& store, const ProfileSelection& selection, QWidget* window)
    : QObject(window), store_(store), selection_(selection), window_(window), prompt_(store, window),
      tabs_(new QTabWidget(window))
{
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    auto* welcome = new QLabel("Select a server and click Connect\n\nMultiple remote sessions open in tabs.");
    welcome->setObjectName("emptyState");
    welcome->setAlignment(Qt::AlignCenter);
    welcome_ = welcome;
    tabs_->addTab(welcome, "Welcome");
    // Without a close button the Welcome tab cannot be closed from the bar; close_tab ignores it
    // too, as it is no SessionView.
    tabs_->tabBar()->setTabButton(0, QTabBar::RightSide, nullptr);
    tabs_->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(tabs_, &QTabWidget::tabCloseRequested, this, &SessionTabs::close_tab);
    connect(tabs_, &QTabWidget::currentChanged, this, &SessionTabs::tab_changed);
    connect(tabs_->tabBar(), &QTabBar::customContextMenuRequested, this, &SessionTabs::show_tab_menu);
    // The Welcome tab stays first: a session dragged before it, or the Welcome tab dragged
    // away, puts it back.
    connect(tabs_->tabBar(), &QTabBar::tabMoved, this, [this] {
        // moveTab emits tabMoved again, but then the Welcome tab is at 0 and nothing more moves.
        const int welcome_at = tabs_->indexOf(welcome_);
        if (welcome_at > 0)
            tabs_->tabBar()->moveTab(welcome_at, 0);
    });
    make_tab_shortcuts();
}

void SessionTabs::make_tab_shortcuts()
{
    // These shortcuts serve when the focus is outside a terminal; both Shift+Tab forms are listed
    // as either may arrive.
    const QList<std::pair<QKeySequence, int>> keys = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto& [sequence, step] : keys) {
        auto* shortcut = new QShortcut(sequence, window_);
        // step is copied into its own capture, since a C++17 lambda cannot capture a structured
        // binding.
        connect(shortcut, &QShortcut::activated, this, [this, step = step] { step_tab(step); });
    }
}

void SessionTabs::connect_selected()
{
    const ConnectionPtr c = selection_.selected();
    if (!c) {
        dialogs::information(window_, constants().APP_NAME, "Select a server first.");
        return;
    }
    // An open profile is brought to the front instead of connected again; only Duplicate session
    // opens a second one.
    if (SessionView* open = session_of(c->id)) {
        tabs_->setCurrentWidget(open);
        return;
    }
    if (const std::optional<QString> secret = secret_for_connect(c))
        open_session(c, *secret);
}

bool SessionTabs::connect_quick(const ConnectionPtr& profile)
{
    const std::optional<QString> secret = secret_for_connect(profile);
    if (secret)
        open_session(profile, *secret);
    return secret.has_value();
}

void SessionTabs::duplicate(SessionView* view)
{
    const ConnectionPtr c = view->conn;
    if (const std::optional<QString> secret = secret_for_connect(c))
        open_session(c, *secret);
}

std::optional<QString> SessionTabs::secret_for_connect(const ConnectionPtr& c)
{
    // The steps run in this order and stop at the first refusal, so no credentials are asked for a
    // host that fails a check.
    if (!store_.host_allowed(*c)) {
        dialogs::warning(window_, constants().APP_NAME,
                         QString("\u2018%1\u2019 is not connected to: its host \u2018%2\u2019 is not a plain host name "
                                 "or address.")
                             .arg(c->name, c->host));
        return std::nullopt;
    }
    if (c->protocol == "SSH" && !verify_ssh_host(window_, *c))
        return std::nullopt;
    const std::optional<QString> secret = prompt_.credentials(c);
    if (!secret)
        return std::nullopt;
    // A saved profile is stamped through the store; a quick-connect profile, found in no list,
    // only has its own object stamped.
    if (store_.find(c->id))
        store_.stamp_last_used(c);
    else
        c->last_used = utc_timestamp_now();
    return secret;
}


void SessionTabs::open_session(const ConnectionPtr& c, const QString& secret)
{
    const bool ssh = c->protocol == "SSH";
    SessionView* view = nullptr;
    if (ssh)
        view = new SshView(c, secret);
    else
        view = new RdpView(c, secret);
    watch(view);
    // The key is a fresh UUID, not the profile id, so several sessions of one profile coexist.
    // next_number runs before the insert, so the new session does not count itself; opened_ is
    // incremented first, so each new session compares greater than every earlier one in
    // session_of.
    sessions_.insert(QUuid::createUuid().toString(QUuid::WithoutBraces), Session{view, next_number(*c), ++opened_});
    const int index = tabs_->addTab(view, title_of(view));
    // The style's own close icon is dark and vanishes on the dark tabs; this one takes the theme.
    auto* close = new QToolButton;
    close->setObjectName("tabClose");
    close->setText("✕");
    close->setToolTip("Close");
    close->setCursor(Qt::PointingHandCursor);
    // The index is looked up at click time because tabs can be moved after this.
    connect(close, &QToolButton::clicked, this, [this, view] { close_tab(tabs_->indexOf(view)); });
    tabs_->tabBar()->setTabButton(index, QTabBar::RightSide, close);
    tabs_->setCurrentIndex(index);
    if (ssh)
        focus_terminal_later(static_cast<SshView*>(view));
}

int SessionTabs::next_number(const Connection& c) const
{
    // Example: a profile's sessions numbered 0 and 2 give taken {0, 2} and the result 3; with only
    // 0 open the result is 2; with none open, 0.
    QSet<int> taken;
    for (const Session& session : sessions_) {
        if (session.view->conn->id == c.id)
            taken.insert(session.number);
    }
    if (taken.isEmpty())
        return 0;
    int number = 2;
    while (taken.contains(number))
        ++number;
    return number;
}

void SessionTabs::watch(SessionView* view)
{
    connect(view, &SessionView::state_changed, this,
            [this, view](const QString&, const QString& text) { session_state(view, text); });
    connect(view, &SessionView::reconnect_requested, this, [this, view] { reconnect(view); });
    connect(view, &SessionView::credentials_refused, this,
            [this, view] { prompt_.mark_refused(view->conn->id); });
    connect(view, &SessionView::full_screen_toggle_requested, this, &SessionTabs::full_screen_toggle_requested);
    // Only SSH views have the password retry and the terminal filter.
    if (auto* ssh = qobject_cast<SshView*>(view)) {
        connect(ssh, &SshView::password_refused, this,
                [this, ssh] { ssh->retry_password(prompt_.ask_again(ssh->conn)); });
        // The terminal takes nearly every key; switching tabs is taken from it first.
        ssh->terminal->installEventFilter(this);
    }
}

bool SessionTabs::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Accepting the ShortcutOverride keeps the window's QShortcut from firing and makes the key
    // come back as a KeyPress, which alone steps the tab, so one key press steps once.
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
        if (const int step = tab_step_of(*static_cast<QKeyEvent*>(event))) {
            // The override is taken so that no shortcut acts on it as well; the press switches.
            event->accept();
            if (type == QEvent::KeyPress)
                step_tab(step);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SessionTabs::reconnect(SessionView* view)
{
    // Only a view that says it can reconnect is reconnected; the tab comes to the front before any
    // prompt appears.
    if (!view->can_reconnect())
        return;
    tabs_->setCurrentWidget(view);
    const std::optional<QString> secret = secret_for_connect(view->conn);
    if (!secret)
        return;
    view->reconnect(*secret);
    if (auto* ssh = qobject_cast<SshView*>(view))
        focus_terminal_later(ssh);
}

void SessionTabs::session_state(SessionView* view, const QString& text)
{
    const int index = tabs_->indexOf(view);
    // State texts from a view already taken out of sessions_ are not shown on a tab, though they
    // still reach the status bar.
    if (index >= 0 && sessions_.contains(key_of(view)))
        tabs_->setTabText(index, title_of(view) + (text == "Connected" ? " ●" : ""));
    emit status_message(text);
}

SessionView* SessionTabs::current_session() const
{
    return qobject_cast<SessionView*>(tabs_->currentWidget());
}

SessionView* SessionTabs::session_of(const QString& profile_id) const
{
    // QHash order is arbitrary, so the session with the greatest opened value is searched for
    // explicitly.
    const Session* latest = nullptr;
    for (const Session& session : sessions_) {
        if (session.view->conn->id == profile_id && (!latest || session.opened > latest->opened))
            latest = &session;
    }
    return latest ? latest->view : nullptr;
}

QString SessionTabs::key_of(const SessionView* view) const
{
    for (auto it = sessions_.constBegin(); it != sessions_.constEnd(); ++it) {
        if (it->view == view)
            return it.key();
    }
    // An unknown view gives an empty key; sessions_.value then returns a default Session whose
    // number 0 makes title_of use the plain name.
    return QString();
}

QString SessionTabs::title_of(const SessionView* view) const
{
    const int number = sessions_.value(key_of(view)).number;
    return number ? QString("%1 (%2)").arg(view->conn->name).arg(number) : view->conn->name;
}

bool SessionTabs::is_quick(const SessionView* view) const { return !store_.find(view->conn->id); }

void SessionTabs::disconnect_current()
{
    if (SessionView* view = current_session())
        view->disconnect_session();
}

void SessionTabs::close_tab(int index)
{
    auto* view = qobject_cast<SessionView*>(tabs_->widget(index));
    if (!view)
        return;
    // Only a connected session asks before closing; an ended one closes at once.
    if (view->is_connected()
        && !dialogs::question(window_, constants().APP_NAME,
                              QString("Disconnect and close %1?").arg(title_of(view))))
        return;
    view->disconnect_session();
    remove_session(view);
}

void SessionTabs::remove_session(SessionView* view)
{
    sessions_.remove(key_of(view));
    const int index = tabs_->indexOf(view);
    if (index >= 0)
        tabs_->removeTab(index);
    view->deleteLater();
}

void SessionTabs::close_other_tabs(int index)
{
    QList<int> others;
    // Starts at 1 to leave out the Welcome tab, which the tabMoved handler keeps at index 0.
    for (int i = 1; i < tabs_->count(); ++i) {
        if (i != index)
            others << i;
    }
    close_tabs(others);
}

void SessionTabs::close_tabs_to_the_right(int index)
{
    QList<int> right;
    for (int i = index + 1; i < tabs_->count(); ++i)
        right << i;
    close_tabs(right);
}

void SessionTabs::close_tabs(const QList<int>& indexes)
{
    // The views are collected first because each removal shifts the indexes of the tabs after it.
    QList<SessionView*> views;
    int live = 0;
    for (const int index : indexes) {
        if (auto* view = qobject_cast<SessionView*>(tabs_->widget(index))) {
            views << view;
            live += view->is_connected() ? 1 : 0;
        }
    }
    // One question covers every live session in the set; declining closes none of them.
    if (live > 0
        && !dialogs::question(window_, constants().APP_NAME,
                              QString("Disconnect %1 active session(s) and close their tabs?").arg(live)))
        return;
    for (SessionView* view : views) {
        view->disconnect_session();
        remove_session(view);
    }
}

void SessionTabs::close_session_of(const ConnectionPtr& profile)
{
    // The views are collected before removing, since remove_session changes sessions_ while it
    // would be iterated.
    QList<SessionView*> views;
    for (const Session& session : qAsConst(sessions_)) {
        if (session.view->conn->id == profile->id)
            views << session.view;
    }
    for (SessionView* view : views) {
        view->disconnect_session();
        remove_session(view);
    }
}

void SessionTabs::tab_changed(int index)
{
    // The Welcome tab matches neither cast and takes no focus call.
    if (auto* view = qobject_cast<SshView*>(tabs_->widget(index)))
        focus_terminal_later(view);
    if (auto* view = qobject_cast<RdpView*>(tabs_->widget(index)))
        focus_remote_desktop_later(view);
}

void SessionTabs::step_tab(int step)
{
    const int count = tabs_->count();
    // C++ % can be negative, hence the second modulo. Example: count 3, current 0, step -1 gives
    // (-1 % 3 + 3) % 3 = 2, the last tab; the Welcome tab is part of the cycle.
    tabs_->setCurrentIndex(((tabs_->currentIndex() + step) % count + count) % count);
}

std::unique_ptr<QMenu> SessionTabs::tab_menu(int index)
{
    auto* view = qobject_cast<SessionView*>(tabs_->widget(index));
    if (!view)
        return nullptr;
    auto menu = std::make_unique<QMenu>(window_);
    menu->addAction("Reconnect", this, [this, view] { reconnect(view); })->setEnabled(view->can_reconnect());
    menu->addAction("Duplicate session", this, [this, view] { duplicate(view); });
    if (is_quick(view))
        menu->addAction("Save as server…", this, [this, view] { emit save_as_server_requested(view->conn); });
    menu->addSeparator();
    menu->addAction("Close", this, [this, view] { close_tab(tabs_->indexOf(view)); });
    menu->addAction("Close other tabs", this, [this, view] { close_other_tabs(tabs_->indexOf(view)); })
        ->setEnabled(sessions_.size() > 1);
    menu->addAction("Close tabs to the right", this, [this, view] { close_tabs_to_the_right(tabs_->indexOf(view)); })
        ->setEnabled(index < tabs_->count() - 1);
    return menu;
}

void SessionTabs::show_tab_menu(const QPoint& position)
{
    // tabAt gives -1 on empty bar space, widget(-1) is null and tab_menu returns null, so no menu
    // shows there or on Welcome; the menu is deleted once exec returns.
    if (const std::unique_ptr<QMenu> menu = tab_menu(tabs_->tabBar()->tabAt(position)))
        menu->exec(tabs_->tabBar()->mapToGlobal(position));
}

bool SessionTabs::disconnect_all_for_exit()
{
    int live = 0;
    // Only connected sessions are counted for the question.
    for (const Session& session : qAsConst(sessions_))
        live += session.view->is_connected() ? 1 : 0;
    if (live > 0
        && !dialogs::question(window_, constants().APP_NAME,
                              QString("Disconnect %1 active session(s) and exit?").arg(live)))
        return false;
    // Sessions are disconnected but their tabs are left as they are.
    for (const Session& session : qAsConst(sessions_))
        session.view->disconnect_session();
    return true;
}
