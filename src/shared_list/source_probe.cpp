/*
 * Runs the dialog's Test as a chain of asynchronous steps on a fresh PgClient. start() opens the
 * client, opened() asks for the server version and whether the table exists, read_server() either
 * finishes or asks for the row count and the may-edit answer, and read_list() finishes. Each reply
 * handler keeps the id that send() returned and ignores replies with any other id. A non-null
 * client_ means a probe is running; finish() clears it, so each start gives done at most once.
 */
#include "shared_list/source_probe.h"

#include "common/failure.h"
#include "pg/database_url.h"
#include "pg/pg_client.h"
#include "profiles/shared_list_statements.h"

SourceProbe::SourceProbe(QObject* parent) : QObject(parent) {}

SourceProbe::~SourceProbe() = default;

void SourceProbe::start(const QString& url, const QString& password)
{
    // Replacing the client destroys the previous one, and its connections with it. A probe already
    // running is dropped without a done.
    client_ = std::make_unique<PgClient>();
    database_url::ConnectParameters parameters;
    try {
        label_ = database_url::label(url);
        parameters = database_url::connect_parameters(url, password);
    } catch (const Failure& failure) {
        client_.reset();
        // client_ is already empty here, so finish() would do nothing. done is therefore emitted
        // directly.
        emit done(false, failure.text());
        return;
    }
    connect(client_.get(), &PgClient::opened, this, &SourceProbe::opened);
    // lost stays connected for the client's lifetime, so a connection lost during a query is also
    // reported with this text.
    connect(client_.get(), &PgClient::lost, this, [this](const QString& why) { finish(false, "Could not connect: " + why); });
    client_->open(parameters.keywords, parameters.values);
}

void SourceProbe::opened()
{
    const quint64 asked = client_->send(
        PgStatement{"SELECT current_setting('server_version'), to_regclass('kestrune.profiles') IS NOT NULL"});
    // The id is captured by value so the handler acts only on the reply to its own statement.
    connect(client_.get(), &PgClient::replied, this, [this, asked](quint64 id, const PgReply& reply) {
        if (id == asked)
            read_server(reply);
    });
}

void SourceProbe::read_server(const PgReply& reply)
{
    if (!reply.ok) {
        finish(false, "Connected, but the database answered: " + reply.error);
        return;
    }
    // The single row holds the version in column 0, and in column 1 "t" when to_regclass found the
    // table.
    const PgRows& row = reply.results.front();
    server_ = "Connected to PostgreSQL " + row.text(0, 0) + " at " + label_ + ".";
    if (row.value(0, 1) != "t") {
        // A database without the table still counts as reached, since switching to it can create
        // the table.
        finish(true, server_ + " The database holds no shared server list yet: it is made when you switch to it, "
                               "which needs a role that may create a schema there.");
        return;
    }
    // Two statements go in one request. results[0] holds the count of servers not deleted, and
    // results[1] holds the may-edit answer.
    PgRequest request{{{"SELECT count(*) FROM kestrune.profiles WHERE NOT deleted"},
                       shared_list_statements::may_edit()}};
    const quint64 asked = client_->send(std::move(request));
    // The earlier replied handler is still connected, but its id check makes it ignore this reply.
    connect(client_.get(), &PgClient::replied, this, [this, asked](quint64 id, const PgReply& list) {
        if (id == asked)
            read_list(list);
    });
}

void SourceProbe::read_list(const PgReply& reply)
{
    if (!reply.ok) {
        finish(false, server_ + " Reading the shared list failed: " + reply.error);
        return;
    }
    const qint64 count = reply.results[0].number(0, 0);
    const bool may_edit = reply.results[1].value(0, 0) == "t";
    // For example, a count of 1 reads "1 server", and a count of 3 reads "3 servers".
    finish(true, server_
                     + QString(" The shared list holds %1 %2; your role may %3.")
                           .arg(count)
                           .arg(count == 1 ? "server" : "servers")
                           .arg(may_edit ? "change it" : "only read it"));
}

void SourceProbe::finish(bool reached, const QString& text)
{
    // A second call for the same start, such as a lost signal after a reply has finished, finds no
    // client and is ignored.
    if (!client_)
        return;
    // The client is in the middle of its own signal: it goes at the next turn of the loop.
    client_.release()->deleteLater();
    // The client is released before done is emitted, so a start() called from done's handler does
    // not destroy a client that is still inside its signal.
    emit done(reached, text);
}
