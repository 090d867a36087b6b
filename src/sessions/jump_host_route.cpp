#include "sessions/jump_host_route.h"

#include "ssh/jump_tunnel_worker.h"
#include "ssh/login_prompts.h"

#include <QWidget>

namespace {

// How long closing the route blocks the window for a worker that is told to stop; a connect in
// progress cannot be cut short and goes on without the route.
const int STOP_WAIT_MS = 1500;

}  // namespace

JumpHostRoute::JumpHostRoute(std::vector<JumpHop> hops, const Connection& server, QWidget* window)
    : hops_(std::move(hops)), host_(server.host), port_(server.port), window_(window)
{
}

JumpHostRoute::~JumpHostRoute() { close(); }

void JumpHostRoute::open()
{
    close();
    worker_ = new JumpTunnelWorker(hops_, host_, port_);
    const std::shared_ptr<LoginQuestions> questions = worker_->questions();
    QWidget* window = window_;
    connect(worker_, &JumpTunnelWorker::question_posted, this,
            [window, questions] { answer_open_question(window, *questions); });
    connect(worker_, &JumpTunnelWorker::ready, this, &RdpRoute::ready);
    connect(worker_, &JumpTunnelWorker::failed, this, &RdpRoute::failed);
    connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    worker_->start();
}

void JumpHostRoute::close()
{
    if (!worker_)
        return;
    // A stopped worker says nothing more; its connections end with its thread, which is not
    // waited for.
    disconnect(worker_, nullptr, this, nullptr);
    worker_->stop();
    worker_->wait(STOP_WAIT_MS);
    worker_ = nullptr;
}
