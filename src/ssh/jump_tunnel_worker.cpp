#include "ssh/jump_tunnel_worker.h"

#include "common/failure.h"
#include "ssh/connection_pump.h"
#include "ssh/jump_chain.h"
#include "ssh/known_hosts.h"
#include "ssh/login_asker.h"
#include "ssh/tunnel_set.h"

JumpTunnelWorker::JumpTunnelWorker(std::vector<JumpHop> hops, const QString& host, int port)
    : hops_(std::move(hops)), host_(host), port_(port)
{
}

JumpTunnelWorker::~JumpTunnelWorker()
{
    // Owners delete a worker only once run() has returned, so this never waits.
    const std::lock_guard<std::mutex> ended(running_);
}

void JumpTunnelWorker::stop()
{
    stopping_ = true;
    questions_->stop();
}

void JumpTunnelWorker::run()
{
    const std::lock_guard<std::mutex> running(running_);
    // Nothing may leave run(): an exception on this thread would end the process.
    try {
        connect_and_forward();
    } catch (const Failure& failure) {
        if (!stopping_)
            emit failed(failure.text());
    } catch (...) {
        if (!stopping_)
            emit failed("The connection through the jump hosts failed");
    }
}

void JumpTunnelWorker::connect_and_forward()
{
    ConnectionPump pump;
    JumpChain chain(pump);
    LoginAsker asker(questions_, [this] { emit question_posted(); });
    chain.connect(hops_, asker, known_hosts_path());
    QString problem;
    TunnelSet tunnel(pump, chain.last_session(), {}, [&problem](const QString& text) { problem = text; });
    // Port 0: the system picks a free port on 127.0.0.1, so no other program can take it first.
    tunnel.open({Tunnel{Tunnel::Kind::local, true, QString(), 0, host_, port_}});
    const int loopback_port = tunnel.bound_port(0);
    if (loopback_port == 0)
        throw Failure(problem.isEmpty() ? QString("No local port could be opened") : problem);
    emit ready(loopback_port);
    while (!stopping_)
        pump.turn(ConnectionPump::MAX_WAIT);
}
