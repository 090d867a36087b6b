/*
 * Forwards each call to a PgWorker that lives on a thread the client owns, and passes the worker's
 * four signals straight on as its own. Each call queues a lambda on the worker's thread, so calls
 * made from one thread run there in the order they were made. The thread starts in the constructor
 * and is stopped in the destructor, whose finished signal deletes the worker on its own thread.
 */
#include "pg/pg_client.h"

#include "pg/pg_worker.h"

PgClient::PgClient(QObject* parent) : QObject(parent), worker_(new PgWorker)
{
    // Registering PgReply lets the queued replied signal carry one across threads.
    qRegisterMetaType<PgReply>();
    thread_.setObjectName("database client");
    worker_->moveToThread(&thread_);
    // The worker closes its connection as it goes, on its own thread, when the thread ends.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &PgWorker::opened, this, &PgClient::opened);
    connect(worker_, &PgWorker::lost, this, &PgClient::lost);
    connect(worker_, &PgWorker::replied, this, &PgClient::replied);
    connect(worker_, &PgWorker::notified, this, &PgClient::notified);
    thread_.start();
}

PgClient::~PgClient()
{
    thread_.quit();
    thread_.wait();
}

void PgClient::open(const QList<QByteArray>& keywords, const QList<QByteArray>& values)
{
    // The lambda captures the worker pointer rather than this, and runs later on the worker's
    // thread.
    PgWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, keywords, values] { worker->open(keywords, values); },
                              Qt::QueuedConnection);
}

void PgClient::close()
{
    PgWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker] { worker->close(); }, Qt::QueuedConnection);
}

quint64 PgClient::send(PgRequest request)
{
    // Ids start at 1 and grow by one per send; the id is returned before the worker has even seen
    // the request, so a caller can note it before the matching replied arrives.
    const quint64 id = next_id_++;
    PgWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, id, request = std::move(request)] { worker->submit(id, request); },
                              Qt::QueuedConnection);
    return id;
}
