#include "ui/main_window.h"

#include "app/constants.h"
#include "platform/rdp_host.h"
#include "sessions/rdp_view.h"
#include "ssh/host_key_check.h"
#include "terminal/ssh_terminal.h"
#include "ssh/ssh_view.h"
#include "ui/dialogs.h"

#include <QCloseEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <chrono>

QString utc_timestamp_now()
{
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const qint64 micros = now.time_since_epoch().count();
    const qint64 seconds = micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0);
    const int fraction = int(micros - seconds * 1000000);
    return utc_timestamp(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC), fraction);
}

QString utc_timestamp(const QDateTime& utc_seconds, int microseconds)
{
    QString text = utc_seconds.toUTC().toString("yyyy-MM-dd'T'HH:mm:ss");
    if (microseconds != 0)
        text += QString(".%1").arg(microseconds, 6, 10, QChar('0'));
    return text + "+00:00";
}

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

void MainWindow::connect_selected()
{
    const ConnectionPtr c = selected();
    if (!c) {
        dialogs::information(this, constants().APP_NAME, "Select a server first.");
        return;
    }
    if (SessionView* open = sessions.value(c->id)) {
        tabs->setCurrentWidget(open);
        return;
    }
    const bool ssh = c->protocol == "SSH";
    if (ssh && !verify_ssh_host(this, *c))
        return;
    const std::optional<QString> secret = credentials(c);
    if (!secret)
        return;
    c->last_used = utc_timestamp_now();
    save_connections_or_report();

    SessionView* view = nullptr;
    if (ssh)
        view = new SshView(c, *secret);
    else
        view = new RdpView(c, *secret);
    connect(view, &SessionView::state_changed, this, &MainWindow::session_state);
    sessions.insert(c->id, view);
    tabs->setCurrentIndex(tabs->addTab(view, c->name));
    if (ssh)
        focus_terminal_later(static_cast<SshView*>(view));
}

void MainWindow::session_state(const QString& id, const QString& text)
{
    if (SessionView* view = sessions.value(id)) {
        const int index = tabs->indexOf(view);
        if (index >= 0)
            tabs->setTabText(index, view->conn->name + (text == "Connected" ? " ●" : ""));
    }
    statusBar()->showMessage(text);
}

SessionView* MainWindow::current_session() const
{
    return qobject_cast<SessionView*>(tabs ? tabs->currentWidget() : nullptr);
}

void MainWindow::disconnect_current()
{
    if (SessionView* view = current_session())
        view->disconnect_session();
}

void MainWindow::close_tab(int index)
{
    auto* view = qobject_cast<SessionView*>(tabs->widget(index));
    if (!view)
        return;
    if (view->is_connected()
        && !dialogs::question(this, constants().APP_NAME, QString("Disconnect and close %1?").arg(view->conn->name)))
        return;
    view->disconnect_session();
    sessions.remove(view->conn->id);
    tabs->removeTab(tabs->indexOf(view));
    view->deleteLater();
}

void MainWindow::tab_changed(int index)
{
    if (auto* view = qobject_cast<SshView*>(tabs->widget(index)))
        focus_terminal_later(view);
    if (auto* view = qobject_cast<RdpView*>(tabs->widget(index)))
        focus_remote_desktop_later(view);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    int live = 0;
    for (SessionView* view : qAsConst(sessions))
        live += view->is_connected() ? 1 : 0;
    if (live > 0
        && !dialogs::question(this, constants().APP_NAME,
                              QString("Disconnect %1 active session(s) and exit?").arg(live))) {
        event->ignore();
        return;
    }
    for (SessionView* view : qAsConst(sessions))
        view->disconnect_session();
    stop_health(SWEEP_EXIT_WAIT_MS);
    event->accept();
}
