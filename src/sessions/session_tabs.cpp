#include "sessions/session_tabs.h"

#include "common/constants.h"
#include "platform/rdp_host.h"
#include "profiles/profile_store.h"
#include "rdp/rdp_view.h"
#include "ssh/host_key_check.h"
#include "ssh/ssh_view.h"
#include "terminal/ssh_terminal.h"
#include "widgets/dialogs.h"
#include "widgets/profile_selection.h"

#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

namespace {

// The focus is given once the tab switch has been fully handled, which would otherwise move it.
void focus_terminal_later(SshView* view)
{
    SshTerminal* terminal = view->terminal;
    QTimer::singleShot(0, terminal, [terminal] { terminal->setFocus(); });
}

// The remote desktop takes the keys typed while its tab is in front, as the terminal does.
void focus_remote_desktop_later(RdpView* view)
{
    if (QWidget* control = view->client)
        QTimer::singleShot(0, control, [control] { control->setFocus(); });
}

}  // namespace

SessionTabs::SessionTabs(ProfileStore& store, const ProfileSelection& selection, QWidget* window)
    : QObject(window), store_(store), selection_(selection), window_(window), prompt_(store, window),
      tabs_(new QTabWidget(window))
{
    tabs_->setTabsClosable(true);
    auto* welcome = new QLabel("Select a server and click Connect\n\nMultiple remote sessions open in tabs.");
    welcome->setObjectName("emptyState");
    welcome->setAlignment(Qt::AlignCenter);
    tabs_->addTab(welcome, "Welcome");
    tabs_->tabBar()->setTabButton(0, QTabBar::RightSide, nullptr);

    connect(tabs_, &QTabWidget::tabCloseRequested, this, &SessionTabs::close_tab);
    connect(tabs_, &QTabWidget::currentChanged, this, &SessionTabs::tab_changed);
}

void SessionTabs::connect_selected()
{
    const ConnectionPtr c = selection_.selected();
    if (!c) {
        dialogs::information(window_, constants().APP_NAME, "Select a server first.");
        return;
    }
    if (SessionView* open = sessions_.value(c->id)) {
        tabs_->setCurrentWidget(open);
        return;
    }
    if (!store_.host_allowed(*c)) {
        dialogs::warning(window_, constants().APP_NAME,
                         QString("\u2018%1\u2019 is not connected to: its host \u2018%2\u2019 is not a plain host name "
                                 "or address.")
                             .arg(c->name, c->host));
        return;
    }
    const bool ssh = c->protocol == "SSH";
    if (ssh && !verify_ssh_host(window_, *c))
        return;
    const std::optional<QString> secret = prompt_.credentials(c);
    if (!secret)
        return;
    store_.stamp_last_used(c);

    SessionView* view = nullptr;
    if (ssh)
        view = new SshView(c, *secret);
    else
        view = new RdpView(c, *secret);
    connect(view, &SessionView::state_changed, this, &SessionTabs::session_state);
    sessions_.insert(c->id, view);
    tabs_->setCurrentIndex(tabs_->addTab(view, c->name));
    if (ssh)
        focus_terminal_later(static_cast<SshView*>(view));
}

void SessionTabs::session_state(const QString& id, const QString& text)
{
    if (SessionView* view = sessions_.value(id)) {
        const int index = tabs_->indexOf(view);
        if (index >= 0)
            tabs_->setTabText(index, view->conn->name + (text == "Connected" ? " ●" : ""));
    }
    emit status_message(text);
}

SessionView* SessionTabs::current_session() const
{
    return qobject_cast<SessionView*>(tabs_->currentWidget());
}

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
    if (view->is_connected()
        && !dialogs::question(window_, constants().APP_NAME,
                              QString("Disconnect and close %1?").arg(view->conn->name)))
        return;
    view->disconnect_session();
    sessions_.remove(view->conn->id);
    tabs_->removeTab(tabs_->indexOf(view));
    view->deleteLater();
}

void SessionTabs::close_session_of(const ConnectionPtr& profile)
{
    SessionView* view = sessions_.value(profile->id);
    if (!view)
        return;
    const int index = tabs_->indexOf(view);
    view->disconnect_session();
    sessions_.remove(profile->id);
    if (index >= 0)
        tabs_->removeTab(index);
    view->deleteLater();
}

void SessionTabs::tab_changed(int index)
{
    if (auto* view = qobject_cast<SshView*>(tabs_->widget(index)))
        focus_terminal_later(view);
    if (auto* view = qobject_cast<RdpView*>(tabs_->widget(index)))
        focus_remote_desktop_later(view);
}

bool SessionTabs::disconnect_all_for_exit()
{
    int live = 0;
    for (SessionView* view : qAsConst(sessions_))
        live += view->is_connected() ? 1 : 0;
    if (live > 0
        && !dialogs::question(window_, constants().APP_NAME,
                              QString("Disconnect %1 active session(s) and exit?").arg(live)))
        return false;
    for (SessionView* view : qAsConst(sessions_))
        view->disconnect_session();
    return true;
}
