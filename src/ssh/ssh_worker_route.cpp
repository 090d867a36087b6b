// The parts of the worker that reach a server through jump hosts and forward its tunnels.

#include "ssh/ssh_worker.h"

#include "ssh/connection_pump.h"
#include "ssh/jump_chain.h"
#include "ssh/known_hosts.h"
#include "ssh/login_asker.h"
#include "ssh/ssh_client.h"
#include "ssh/tunnel_set.h"

#include <algorithm>

void SshWorker::connect_client(SshClient& client)
{
    LoginAsker asker(questions_, [this] { emit question_posted(); });
    SshLogin login = profile_login(conn, secret);
    if (hops_.empty()) {
        // The host key was checked before the session was opened; only a secret the login
        // lacks (a default key's passphrase, a password) is asked for.
        login.questions.secret = asker.questions_for(QString(), conn, true).secret;
        client.connect(login);
        return;
    }
    pump_ = std::make_unique<ConnectionPump>();
    chain_ = std::make_unique<JumpChain>(*pump_);
    chain_->connect(hops_, asker, known_hosts_path());
    login.questions = asker.questions_for(QString(), conn, true);
    client.connect_over(login, chain_->open_stream(conn.host, conn.port), *pump_);
}

void SshWorker::open_tunnels(SshClient& client)
{
    if (std::none_of(conn.tunnels.begin(), conn.tunnels.end(), [](const Tunnel& t) { return t.enabled; }))
        return;
    if (!pump_)
        pump_ = std::make_unique<ConnectionPump>();
    client.serve_with(*pump_);
    tunnels_ = std::make_unique<TunnelSet>(
        *pump_, client.session(), [this](const QStringList& lines) { emit tunnels_changed(lines); },
        [this](const QString& text) { emit tunnel_failed(text); });
    tunnels_->open(conn.tunnels);
}

void SshWorker::wait_idle(std::chrono::milliseconds timeout)
{
    // Tunnels move while the terminal is behind; a keystroke waits at most one turn.
    if (pump_)
        pump_->turn(timeout);
    else
        mailbox_.wait(timeout);
}

void SshWorker::end_route()
{
    tunnels_.reset();
    chain_.reset();
    pump_.reset();
}
