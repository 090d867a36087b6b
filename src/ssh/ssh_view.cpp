#include "ssh/ssh_view.h"

#include "secrets/credential_store.h"
#include "ssh/login_prompts.h"
#include "ssh/ssh_worker.h"
#include "terminal/ssh_terminal.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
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

bool is_plain_enter(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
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
    reconnect_bar = new QFrame;
    reconnect_bar->setObjectName("reconnectBar");
    auto* bar = new QHBoxLayout(reconnect_bar);
    bar->addWidget(new QLabel("Session ended · press Enter or click Reconnect to start it again"), 1);
    reconnect_button = new QPushButton("Reconnect");
    bar->addWidget(reconnect_button);
    reconnect_bar->hide();
    box->addWidget(reconnect_bar);
    connect(reconnect_button, &QPushButton::clicked, this, &SessionView::reconnect_requested);
    terminal = new SshTerminal();
    terminal->installEventFilter(this);
    box->addWidget(terminal, 1);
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
    set_ended(false);
    // A worker still connecting after a manual disconnect finishes on its own; nothing it says
    // concerns this attempt.
    if (worker) {
        worker->disconnect(this);
        terminal->disconnect(worker);
    }
    emit_state("Connecting SSH…");
    SshWorker* made = new SshWorker(*conn, secret);
    worker = made;
    // The emulator reads the output on the worker's thread; a terminal without one (plain text)
    // takes it decoded, on this thread.
    if (terminal->screen)
        made->set_terminal(terminal->output_port());
    else
        connect(made, &SshWorker::output, terminal, &SshTerminal::feed);
    connect(made, &SshWorker::state, this, &SshView::worker_state);
    connect(made, &SshWorker::paste_interrupted, this, [this](qint64 sent, qint64 total) {
        terminal->feed(notice(QString("Paste interrupted: %1 of %2 bytes sent").arg(sent).arg(total)));
    });
    connect(made, &QThread::finished, this, [this, made] { ended(made->end()); });
    connect(made, &QThread::finished, made, &QObject::deleteLater);
    wire_route(made);
    connect(terminal, &SshTerminal::send_data, made, &SshWorker::send);
    connect(terminal, &SshTerminal::terminal_resized, made, &SshWorker::resize_terminal);
    // The terminal already has its size, which a new connection is not told otherwise.
    if (terminal->screen)
        made->resize_terminal(terminal->screen->columns(), terminal->screen->lines());
    made->start();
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
        password_attempts = 0;
        secret.clear();
    } else if (state == "SSH session closed") {
        connected = false;
    } else if (state.startsWith("SSH error:")) {
        terminal->feed(notice(state));
    }
    emit_state(state);
}

void SshView::ended(SshWorker::End end)
{
    connected = false;
    switch (end) {
    case SshWorker::End::CONNECTION_LOST:
        reconnect_or_end();
        return;
    case SshWorker::End::SHELL_ENDED:
        // exit or logout: what the user asked for, not a fault to mend.
        manual = true;
        terminal->feed(notice("Session ended"));
        set_ended(true);
        return;
    case SshWorker::End::PASSWORD_REFUSED:
        manual = true;
        emit credentials_refused();
        if (++password_attempts < MAX_PASSWORD_ATTEMPTS) {
            emit password_refused();
            return;
        }
        set_ended(true);
        return;
    case SshWorker::End::FAILED:
    case SshWorker::End::STOPPED:
        manual = true;
        set_ended(true);
        return;
    }
}

void SshView::reconnect_or_end()
{
    const QString kind = uses_private_key(*conn) ? KIND_KEY_PASSPHRASE : KIND_PASSWORD;
    const std::optional<QString> saved = read_password(*conn, kind);
    if (manual || !conn->auto_reconnect || retries >= MAX_RETRIES || !saved) {
        set_ended(true);
        return;
    }
    secret = *saved;
    ++retries;
    terminal->feed(notice(QString("Reconnecting %1/3…").arg(retries)));
    reconnect_timer->start();
}

void SshView::retry_password(const std::optional<QString>& password)
{
    if (!password) {
        set_ended(true);
        return;
    }
    secret = *password;
    start();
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
    set_ended(true);
    emit_state("Disconnected");
}

bool SshView::is_connected() const { return connected; }

bool SshView::can_reconnect() const { return ended_; }

void SshView::reconnect(const QString& secret_)
{
    if (!ended_)
        return;
    retries = 0;
    password_attempts = 0;
    secret = secret_;
    start();
}

void SshView::set_ended(bool ended)
{
    ended_ = ended;
    reconnect_bar->setVisible(ended);
}

bool SshView::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in the terminal of an ended session starts it again, as PuTTY's "Restart Session".
    if (watched == terminal && ended_ && event->type() == QEvent::KeyPress
        && is_plain_enter(*static_cast<QKeyEvent*>(event))) {
        emit reconnect_requested();
        return true;
    }
    return SessionView::eventFilter(watched, event);
}
