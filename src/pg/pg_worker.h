#pragma once

#include "pg/pg_reply.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <deque>
#include <optional>

struct pg_conn;

// One libpq connection driven through its asynchronous API by the event loop of the thread it
// lives on: every call returns at once, and the socket's readiness says when to call again.
// Requests run one after another; a request of several statements sends the next statement
// when the last one's results are in. Everything here runs on the client's thread; the GUI
// reaches it only through PgClient's queued calls and these queued signals.
class PgWorker : public QObject {
    Q_OBJECT
public:
    // libpq connects without a time limit of its own in this mode: a host that takes the SYN
    // and never answers would otherwise keep the list waiting for the system's TCP time-out.
    static constexpr int CONNECT_TIMEOUT_MS = 10000;

    PgWorker();
    ~PgWorker() override;

    // Keywords and values as PQconnectStartParams takes them, the first "dbname" expanded.
    void open(const QList<QByteArray>& keywords, const QList<QByteArray>& values);
    // Closes the connection; requests not yet answered are answered with a connection error.
    void close();
    void submit(quint64 id, const PgRequest& request);

signals:
    void opened(int server_version);
    // The connection could not be made, or was lost; every request not yet answered is
    // answered with a connection error first.
    void lost(const QString& why);
    void replied(quint64 id, const PgReply& reply);
    void notified(const QString& channel, const QString& payload);

private:
    struct Pending {
        quint64 id;
        PgRequest request;
    };

    void continue_connect();
    void watch(bool read, bool write);
    void drop_notifiers();
    void socket_ready();
    void send_next();
    void send_statement(const PgStatement& statement);
    void flush();
    void read_results();
    void statement_done();
    void finish_current();
    void fail(const QString& why);
    void disconnect_server();
    void answer_unanswered(const QString& why);
    void deliver_notifications();

    pg_conn* conn_ = nullptr;
    bool ready_ = false;
    QPointer<QSocketNotifier> read_;
    QPointer<QSocketNotifier> write_;
    QTimer connect_timer_;
    // A write notifier on Windows fires once per blocked send; this retries a pending flush.
    QTimer flush_retry_;
    std::deque<Pending> queue_;
    std::optional<Pending> current_;
    // The statement being run: index into the request's statements, where -1 is BEGIN and
    // size() is COMMIT in a transaction.
    int step_ = 0;
    bool rolling_back_ = false;
    PgReply reply_;
};
