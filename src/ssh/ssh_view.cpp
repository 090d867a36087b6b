#include "ssh/ssh_view.h"

#include "secrets/credential_store.h"
#include "ssh/login_prompts.h"
#include "ssh/ssh_worker.h"
#include "terminal/ssh_terminal.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace {

// How long a manual disconnect blocks the window for a worker that is told to stop.
const int STOP_WAIT_MS = 1500;

// A notice stands on a line of its own, from the first column, whatever column the shell left
// the cursor in, and so does what comes after it.
QString notice(const QString& text)
{
    return "\r\n[" + text + "]\r\n";
}

}  // namespace

SshView::SshView(ConnectionPtr conn_, const QString& secret_, QWidget* parent)
    : SshView(std::move(conn_), secret_, {}, parent)
{
}

SshView::SshView(ConnectionPtr conn_, const QString& secret_, std::vector<JumpHop> jump_hosts,
                 QWidget* parent)
    : SessionView(std::move(conn_), parent), secret(secret_), jump_hosts_(std::move(jump_hosts))
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    terminal = new SshTerminal();
    box->addWidget(terminal);
    tunnel_line = new QLabel;
    tunnel_line->setObjectName("tunnels");
    tunnel_line->setWordWrap(true);
    tunnel_line->setContentsMargins(8, 3, 8, 3);
    tunnel_line->hide();
    box->addWidget(tunnel_line);
    reconnect_timer = new QTimer(this);
    reconnect_timer->setSingleShot(true);
    reconnect_timer->setInterval(RECONNECT_DELAY_MS);
    connect(reconnect_timer, &QTimer::timeout, this, &SshView::start);
    start();
}

SshView::~SshView()
{
    // A worker whose thread still runs (a connect cannot be cut short) goes on without the view
    // and deletes itself once finished; one that has finished goes now.
    if (worker && worker->isFinished())
        delete worker.data();
}

void SshView::emit_state(const QString& text) { emit state_changed(conn->id, text); }

void SshView::start()
{
    manual = false;
    emit_state("Connecting SSH…");
    worker = new SshWorker(*conn, secret);
    connect(worker, &SshWorker::output, terminal, &SshTerminal::feed);
    connect(worker, &SshWorker::state, this, &SshView::worker_state);
    connect(worker, &SshWorker::paste_interrupted, this, [this](qint64 sent, qint64 total) {
        terminal->feed(notice(QString("Paste interrupted: %1 of %2 bytes sent").arg(sent).arg(total)));
    });
    connect(worker, &QThread::finished, this, &SshView::ended);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    wire_route(worker);
    connect(terminal, &SshTerminal::send_data, worker, &SshWorker::send);
    connect(terminal, &SshTerminal::terminal_resized, worker, &SshWorker::resize_terminal);
    // The terminal already has its size, which a new connection is not told otherwise.
    if (terminal->screen)
        worker->resize_terminal(terminal->screen->columns(), terminal->screen->lines());
    worker->start();
}

void SshView::wire_route(SshWorker* started)
{
    started->set_jump_hosts(jump_hosts_);
    // The questions outlive the worker: a stopped worker may be deleted while a dialog of
    // its question is still open.
    const std::shared_ptr<LoginQuestions> questions = started->questions();
    connect(started, &SshWorker::question_posted, this,
            [this, questions] { answer_open_question(window(), *questions); });
    connect(started, &SshWorker::tunnels_changed, this, &SshView::show_tunnels);
    connect(started, &SshWorker::tunnel_failed, this,
            [this](const QString& text) { terminal->feed(notice(text)); });
}

void SshView::show_tunnels(const QStringList& lines)
{
    tunnel_line->setText("Tunnels: " + lines.join("   ·   "));
    tunnel_line->setToolTip(lines.join('\n'));
    tunnel_line->show();
}

void SshView::worker_state(const QString& state)
{
    if (state == "Connected") {
        connected = true;
        retries = 0;
        secret.clear();
    } else if (state == "SSH session closed") {
        connected = false;
    } else if (state.startsWith("SSH error:")) {
        manual = true;
        terminal->feed(notice(state));
    }
    emit_state(state);
}

void SshView::ended()
{
    connected = false;
    const QString kind = uses_private_key(*conn) ? KIND_KEY_PASSPHRASE : KIND_PASSWORD;
    const std::optional<QString> saved = read_password(*conn, kind);
    if (manual || !conn->auto_reconnect || retries >= MAX_RETRIES || !saved)
        return;
    secret = *saved;
    ++retries;
    terminal->feed(notice(QString("Reconnecting %1/3…").arg(retries)));
    reconnect_timer->start();
}

void SshView::disconnect_session()
{
    manual = true;
    connected = false;
    secret.clear();
    // A reconnect still waiting would otherwise connect again, with no secret, after the user
    // disconnected.
    reconnect_timer->stop();
    if (worker) {
        worker->stop();
        worker->wait(STOP_WAIT_MS);
    }
    terminal->feed(notice("Disconnected"));
    emit_state("Disconnected");
}

bool SshView::is_connected() const { return connected; }
