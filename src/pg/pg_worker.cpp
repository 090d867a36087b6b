/*
 * Drives one libpq connection without blocking. open starts the connection, socket notifiers call
 * continue_connect until libpq reports it made, and then queued requests are sent one statement at
 * a time. read_results gathers each statement's results until libpq gives a null result;
 * statement_done then sends the next statement, a COMMIT or a ROLLBACK, or finish_current answers
 * the request and starts the next one. Every libpq failure goes through fail, which drops the
 * connection, emits lost and answers the current and queued requests with SQLSTATE 08006.
 */
#include "pg/pg_worker.h"

#include <libpq-fe.h>

#include <vector>

namespace {

QString libpq_error(pg_conn* conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

// The server's notices ("schema already exists, skipping", the reason of a shutdown) say
// nothing a user acts on, and nothing is logged.
void ignore_notice(void*, const char*) {}

// These carry no parameters; their results are dropped in read_results.
const PgStatement BEGIN_STATEMENT{"BEGIN"};
const PgStatement COMMIT_STATEMENT{"COMMIT"};
const PgStatement ROLLBACK_STATEMENT{"ROLLBACK"};

}  // namespace

PgWorker::PgWorker()
{
    // The timers move to the client's thread with the worker only as its children.
    connect_timer_.setParent(this);
    flush_retry_.setParent(this);
    connect_timer_.setSingleShot(true);
    connect_timer_.setInterval(CONNECT_TIMEOUT_MS);
    // Started in open, and stopped once the connection is made or dropped.
    connect(&connect_timer_, &QTimer::timeout, this, [this] { fail("The database server did not answer in time"); });
    flush_retry_.setSingleShot(true);
    // A pending flush is retried every 20 ms while libpq still holds unsent bytes.
    flush_retry_.setInterval(20);
    connect(&flush_retry_, &QTimer::timeout, this, &PgWorker::flush);
}

PgWorker::~PgWorker() { disconnect_server(); }

void PgWorker::open(const QList<QByteArray>& keywords, const QList<QByteArray>& values)
{
    // Closing first answers every request still open with the closed error before the new
    // connection starts.
    close();
    std::vector<const char*> keys;
    std::vector<const char*> vals;
    for (int i = 0; i < keywords.size(); ++i) {
        keys.push_back(keywords[i].constData());
        vals.push_back(values[i].constData());
    }
    // PQconnectStartParams reads both arrays up to a null entry; the last argument 1 lets the
    // first dbname be a whole connection text.
    keys.push_back(nullptr);
    vals.push_back(nullptr);
    conn_ = PQconnectStartParams(keys.data(), vals.data(), 1);
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
        fail(conn_ ? libpq_error(conn_) : QString("Out of memory"));
        return;
    }
    PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
    connect_timer_.start();
    // Right after the start libpq waits to write: the connection is being made.
    watch(false, true);
}

void PgWorker::close()
{
    disconnect_server();
    answer_unanswered("The connection to the database was closed");
}

void PgWorker::disconnect_server()
{
    connect_timer_.stop();
    flush_retry_.stop();
    drop_notifiers();
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
    ready_ = false;
}

void PgWorker::drop_notifiers()
{
    // Often called from a notifier's own signal: they go once it has returned, silent till then.
    for (QPointer<QSocketNotifier>* notifier : {&read_, &write_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
        }
        *notifier = nullptr;
    }
}

void PgWorker::watch(bool read, bool write)
{
    const qintptr socket = PQsocket(conn_);
    // libpq opens a new socket for each address it tries, so a notifier may watch an old one.
    if (read_ && read_->socket() != socket)
        drop_notifiers();
    // PQsocket gives -1 when no socket is open yet, and then nothing is watched.
    if (!read_ && socket >= 0) {
        read_ = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        write_ = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(read_, &QSocketNotifier::activated, this, &PgWorker::socket_ready);
        connect(write_, &QSocketNotifier::activated, this, &PgWorker::socket_ready);
    }
    if (read_) {
        read_->setEnabled(read);
        write_->setEnabled(write);
    }
}

void PgWorker::socket_ready()
{
    if (!conn_)
        return;
    // Until the connection is made, every socket event is progress of the connection.
    if (!ready_) {
        continue_connect();
        return;
    }
    if (write_ && write_->isEnabled())
        flush();
    if (read_ && read_->isEnabled())
        read_results();
}

void PgWorker::continue_connect()
{
    switch (PQconnectPoll(conn_)) {
    case PGRES_POLLING_OK:
        connect_timer_.stop();
        ready_ = true;
        // Non-blocking mode makes sends return at once and lets PQflush report unsent bytes.
        PQsetnonblocking(conn_, 1);
        watch(true, false);
        emit opened(PQserverVersion(conn_));
        // Sends any request that was queued while connecting.
        send_next();
        break;
    case PGRES_POLLING_READING: watch(true, false); break;
    case PGRES_POLLING_WRITING: watch(false, true); break;
    default: fail(libpq_error(conn_)); break;
    }
}

void PgWorker::submit(quint64 id, const PgRequest& request)
{
    queue_.push_back({id, request});
    // The request is queued first, so fail answers it too: a submit before open gets a replied
    // with 08006.
    if (!conn_) {
        fail("Not connected to the database");
        return;
    }
    send_next();
}

void PgWorker::send_next()
{
    // Only one request is in flight at a time.
    if (!ready_ || current_ || queue_.empty())
        return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    reply_ = PgReply();
    rolling_back_ = false;
    // With step_ at -1 the first statement sent is BEGIN. For a transaction of two statements the
    // steps run -1 (BEGIN), 0, 1, 2 (COMMIT), and step 3 finishes the request.
    step_ = current_->request.transaction ? -1 : 0;
    // An empty request outside a transaction is answered at once with ok and no rows; an empty
    // transaction still sends BEGIN and COMMIT.
    if (current_->request.statements.empty() && !current_->request.transaction) {
        finish_current();
        return;
    }
    send_statement(step_ < 0 ? BEGIN_STATEMENT : current_->request.statements.front());
}

void PgWorker::send_statement(const PgStatement& statement)
{
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const QByteArray& param : statement.params) {
        // A null value becomes a null pointer, which libpq sends as SQL NULL. The null type array
        // leaves the server to infer the types, and result format 0 asks for text.
        values.push_back(param.isNull() ? nullptr : param.constData());
        lengths.push_back(param.size());
    }
    const int count = int(values.size());
    if (!PQsendQueryParams(conn_, statement.sql.constData(), count, nullptr, values.data(), lengths.data(),
                           nullptr, 0)) {
        fail(libpq_error(conn_));
        return;
    }
    flush();
}

void PgWorker::flush()
{
    if (!conn_)
        return;
    // PQflush gives 0 once everything is sent, 1 while bytes are left and -1 on failure.
    const int left = PQflush(conn_);
    if (left < 0) {
        fail(libpq_error(conn_));
        return;
    }
    // Reading stays on throughout; writing is watched only while bytes remain to send.
    watch(true, left == 1);
    if (left == 1)
        flush_retry_.start();
}

void PgWorker::read_results()
{
    if (!PQconsumeInput(conn_)) {
        fail(libpq_error(conn_));
        return;
    }
    deliver_notifications();
    // While PQisBusy is false, PQgetResult returns without waiting; a null result ends the current
    // statement's results.
    while (current_ && !PQisBusy(conn_)) {
        PGresult* result = PQgetResult(conn_);
        if (!result) {
            statement_done();
            continue;
        }
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
            // Only the first error of a request is kept, so a failing ROLLBACK does not hide the
            // error that caused it.
            if (reply_.ok) {
                reply_.ok = false;
                reply_.error = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
                reply_.sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
            }
            PQclear(result);
        } else if (rolling_back_ || step_ < 0 || step_ >= int(current_->request.statements.size())) {
            PQclear(result);  // BEGIN, COMMIT and ROLLBACK give nothing the caller asked for
        } else {
            reply_.results.emplace_back(result);
        }
    }
    // Catches a connection that broke while its input was being read.
    if (conn_ && PQstatus(conn_) == CONNECTION_BAD)
        fail(libpq_error(conn_));
}

void PgWorker::statement_done()
{
    const PgRequest& request = current_->request;
    const int count = int(request.statements.size());
    if (rolling_back_) {
        finish_current();
        return;
    }
    if (!reply_.ok) {
        // A failure in BEGIN or in a statement rolls back; a failed COMMIT (step_ equal to count)
        // finishes without a ROLLBACK.
        if (request.transaction && step_ < count) {
            rolling_back_ = true;
            send_statement(ROLLBACK_STATEMENT);
            return;
        }
        finish_current();
        return;
    }
    ++step_;
    if (step_ < count)
        send_statement(request.statements[std::size_t(step_)]);
    else if (request.transaction && step_ == count)
        send_statement(COMMIT_STATEMENT);
    else
        finish_current();
}

void PgWorker::finish_current()
{
    // current_ is emptied before replied is emitted, so send_next at the end can start the next
    // request.
    Pending done = std::move(*current_);
    current_.reset();
    PgReply reply = std::move(reply_);
    reply_ = PgReply();
    // The decoder runs only on success and on this worker's thread; after a failure the reply
    // keeps its error.
    if (done.request.decoder && reply.ok) {
        reply.decoded = done.request.decoder(reply);
        reply.results.clear();
    }
    emit replied(done.id, reply);
    send_next();
}

void PgWorker::fail(const QString& why)
{
    // Dropping the connection first stops the notifiers, so no further socket event arrives. lost
    // is emitted before the replies.
    disconnect_server();
    emit lost(why);
    answer_unanswered(why);
}

void PgWorker::answer_unanswered(const QString& why)
{
    // The current request goes first, then the queue, so replies come in the order the requests
    // were sent.
    std::deque<Pending> unanswered;
    if (current_)
        unanswered.push_back(std::move(*current_));
    current_.reset();
    for (Pending& pending : queue_)
        unanswered.push_back(std::move(pending));
    queue_.clear();
    for (const Pending& pending : unanswered) {
        PgReply reply;
        reply.ok = false;
        reply.error = why;
        reply.sqlstate = sqlstate::CONNECTION_LOST;
        emit replied(pending.id, reply);
    }
}

void PgWorker::deliver_notifications()
{
    // Each notification is freed after it has been emitted; the loop ends when libpq has none
    // left.
    while (PGnotify* note = PQnotifies(conn_)) {
        emit notified(QString::fromUtf8(note->relname), QString::fromUtf8(note->extra));
        PQfreemem(note);
    }
}
