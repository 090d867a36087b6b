#pragma once

#include "pg/pg_reply.h"

#include <QObject>
#include <QThread>

class PgWorker;

// A PostgreSQL connection whose network work runs on a thread of its own. Every call here
// returns at once: the GUI thread hands a request over through a queued call and hears the
// answer through a queued signal, so it never waits on the network. Requests are answered in
// the order they were sent; a lost connection answers every open one with a connection error,
// and nothing reconnects by itself: the owner decides when to call open again.
//
// Called from the thread that made the client; the signals arrive on that thread.
class PgClient : public QObject {
    Q_OBJECT
public:
    explicit PgClient(QObject* parent = nullptr);
    // Closes the connection; waits only for the client's thread to take that in, never on the
    // network, since the worker never blocks.
    ~PgClient() override;

    // Starts connecting with these libpq keywords and values (the first "dbname" may be a whole
    // connection URL). A connection already open is closed first.
    void open(const QList<QByteArray>& keywords, const QList<QByteArray>& values);
    void close();
    // Queues a request; the answer comes as replied with the id returned.
    quint64 send(PgRequest request);
    quint64 send(const PgStatement& statement) { return send(PgRequest{{statement}}); }

signals:
    void opened(int server_version);
    void lost(const QString& why);
    void replied(quint64 id, const PgReply& reply);
    void notified(const QString& channel, const QString& payload);

private:
    QThread thread_;
    PgWorker* worker_;
    quint64 next_id_ = 1;
};
