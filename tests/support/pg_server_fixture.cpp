/*
 * Runs a throwaway PostgreSQL server for tests, with its TLS files, cluster and log in dir_. The
 * first start makes certificates and the cluster, launches pg_ctl on a port freed by a loopback
 * listener, then creates the login roles, the README's group roles and grants, and DATABASE. exec
 * and value open a fresh superuser connection for each call. Under root, server programs run as
 * the postgres account through runuser.
 */
#include "support/pg_server_fixture.h"

#include "support/loopback_listener.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libpq-fe.h>
#include <algorithm>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

const char SUPERUSER[] = "kestrune_super";
const char SERVER_ACCOUNT[] = "postgres";

// The newest server that Debian's postgresql package installed.
QString server_bin()
{
    QStringList versions = QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Folder names are compared as numbers, so 16 sorts after 9; a non-numeric name counts as 0.
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = "/usr/lib/postgresql/" + *it + "/bin";
        if (QFileInfo(bin + "/pg_ctl").isExecutable())
            return bin;
    }
    return QString();
}

bool is_root() { return ::geteuid() == 0; }

// Gives the folder, and everything in it, to the account the server runs as.
bool give_to_server_account(const QString& path)
{
    const passwd* account = ::getpwnam(SERVER_ACCOUNT);
    if (!account)
        return false;
    return QProcess::execute("chown", {"-R", QString("%1:%2").arg(account->pw_uid).arg(account->pw_gid), path}) == 0;
}

// Doubles single quotes for an SQL literal: it's becomes 'it''s'.
QString quoted(const QString& text) { return "'" + QString(text).replace("'", "''") + "'"; }

// The statements of the README's SQL block that make the two group roles ("CREATE ROLE
// kestrune_…") or grant them rights ("GRANT …"), so that the tests run what users are told to.
QString readme_statements(const QString& start)
{
    QFile readme(QString(test_paths::SOURCE_DIR) + "/README.md");
    if (!readme.open(QIODevice::ReadOnly))
        return QString();
    QString found;
    bool in_sql = false;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split('\n')) {
        // Every fence line resets the state: only a "```sql" opener starts a block, and any other
        // fence, closing ones included, ends it; statements must start at the beginning of a line.
        if (line.startsWith("```"))
            in_sql = line.trimmed() == "```sql";
        else if (in_sql && line.startsWith(start))
            found += line + "\n";
    }
    return found;
}

}  // namespace

PgServerFixture::PgServerFixture() : bin_(server_bin()) {}

PgServerFixture::~PgServerFixture() { stop(); }

QString PgServerFixture::ca_file() const { return dir_.filePath("ca.crt"); }

QString PgServerFixture::url(const QString& user, const QString& database) const
{
    return QString("postgresql://%1@127.0.0.1:%2/%3?sslmode=verify-full&sslrootcert=%4")
        .arg(user)
        .arg(port_)
        .arg(database, ca_file());
}

QString PgServerFixture::superuser_url(const QString& database) const
{
    // The superuser sends its password in the URL with sslmode=require, which encrypts but does
    // not check the certificate.
    return QString("postgresql://%1:%2@127.0.0.1:%3/%4?sslmode=require")
        .arg(SUPERUSER, password(SUPERUSER))
        .arg(port_)
        .arg(database);
}

QString PgServerFixture::log() const
{
    QFile file(dir_.filePath("server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool PgServerFixture::run(const QString& program, const QStringList& arguments, bool as_server_user)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (as_server_user && is_root())
        process.start("runuser", QStringList{"-u", SERVER_ACCOUNT, "--", program} + arguments);
    else
        process.start(program, arguments);
    // A run that does not finish within 120 s, crashes or exits nonzero fails, with its merged
    // output in error_.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error_ = program + " failed: " + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool PgServerFixture::make_certificates()
{
    const QString d = dir_.path() + "/";
    QFile extensions(d + "server.ext");
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    extensions.close();
    // CA, then server key and request, then the signed certificate: each step needs the files of
    // the one before, and && stops at the first failure; the key is then limited to its owner, as
    // the server requires for a private key file.
    return run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", d + "ca.key", "-out", d + "ca.crt", "-days", "2", "-subj", "/CN=Kestrune test CA"},
               false)
           && run("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                              d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"},
                  false)
           && run("openssl", {"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key",
                              "-CAcreateserial", "-out", d + "server.crt", "-days", "2", "-extfile", d + "server.ext"},
                  false)
           && QFile::setPermissions(d + "server.key", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool PgServerFixture::make_cluster()
{
    const QString d = dir_.path() + "/";
    QFile secret(d + "superuser.pw");
    if (!secret.open(QIODevice::WriteOnly))
        return false;
    // The password file lets initdb set the superuser's password without a prompt; it is written
    // before dir_ is handed to the server account.
    secret.write(password(SUPERUSER).toUtf8());
    secret.close();
    if (is_root() && !give_to_server_account(dir_.path())) {
        error_ = "no account 'postgres' to run the server as (Debian's postgresql package makes it)";
        return false;
    }
    if (!run(bin_ + "/initdb", {"-D", d + "data", "-U", SUPERUSER, "--pwfile=" + d + "superuser.pw",
                                "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"},
             true))
        return false;
    QFile hba(d + "data/pg_hba.conf");
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    hba.write("host all all 127.0.0.1/32 scram-sha-256\n");
    hba.close();
    // The new pg_hba.conf was written after the handover, so under root it is handed to the server
    // account again.
    return !is_root() || give_to_server_account(d + "data/pg_hba.conf");
}

bool PgServerFixture::start()
{
    // A second start while running does nothing; after stop(), start() reuses the cluster and port
    // already made.
    if (running_)
        return true;
    if (bin_.isEmpty()) {
        error_ = "no PostgreSQL server installed (Debian: postgresql)";
        return false;
    }
    if (!dir_.isValid())
        return false;
    if (!made_) {
        // The listener is destroyed at once, leaving its free port for the server.
        port_ = LoopbackListener().port();
        if (!make_certificates() || !make_cluster())
            return false;
    }
    const QString d = dir_.path() + "/";
    const QString options = QString("-p %1 -c listen_addresses=127.0.0.1 -c unix_socket_directories='' -c ssl=on "
                                    "-c ssl_cert_file=%2server.crt -c ssl_key_file=%2server.key -c fsync=off "
                                    "-c max_connections=120")
                                .arg(port_)
                                .arg(d);
    // -w with -t 60 makes pg_ctl wait up to 60 s for the server to accept connections.
    if (!run(bin_ + "/pg_ctl", {"-D", d + "data", "-l", d + "server.log", "-o", options, "-w", "-t", "60", "start"}, true))
        return false;
    running_ = true;
    if (made_)
        return true;
    made_ = true;
    const QStringList roles{PgServerFixture::OWNER, PgServerFixture::EDITOR, PgServerFixture::READER};
    QString sql;
    for (const QString& role : roles)
        sql += QString("CREATE ROLE %1 LOGIN PASSWORD %2; ").arg(role, quoted(password(role)));
    sql += readme_statements("CREATE ROLE kestrune_");
    // The README's group roles are created earlier in the same batch, so they exist for these
    // grants.
    sql += QString("GRANT kestrune_editors TO %1; GRANT kestrune_readers TO %2;").arg(EDITOR, READER);
    return exec(sql, "postgres") && create_database(DATABASE);
}

void PgServerFixture::stop()
{
    if (!running_)
        return;
    // Cleared before pg_ctl runs, so a failed stop is not tried again by the destructor.
    running_ = false;
    run(bin_ + "/pg_ctl", {"-D", dir_.path() + "/data", "-m", "fast", "-w", "stop"}, true);
}

bool PgServerFixture::exec(const QString& sql, const QString& database) { return exec(sql, QStringList(), database); }

QString PgServerFixture::value(const QString& sql, const QString& database)
{
    return value(sql, QStringList(), database);
}

namespace {

// Runs one statement with its parameters; the result, or null with the connection's error.
PGresult* run_statement(PGconn* conn, const QString& sql, const QStringList& params)
{
    // PQexec can run several statements in one string, as start() sends; PQexecParams takes only
    // one.
    if (params.isEmpty())
        return PQexec(conn, sql.toUtf8().constData());
    // The UTF-8 copies stay in `texts` until the call returns, since `values` points into them.
    std::vector<QByteArray> texts;
    std::vector<const char*> values;
    for (const QString& param : params)
        texts.push_back(param.toUtf8());
    for (const QByteArray& text : texts)
        values.push_back(text.constData());
    return PQexecParams(conn, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(), nullptr,
                        nullptr, 0);
}

}  // namespace

bool PgServerFixture::exec(const QString& sql, const QStringList& params, const QString& database)
{
    PGconn* conn = PQconnectdb(superuser_url(database).toUtf8().constData());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult* result = run_statement(conn, sql, params);
        const ExecStatusType status = PQresultStatus(result);
        ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        PQclear(result);
    }
    if (!ok)
        error_ = QString::fromUtf8(PQerrorMessage(conn));
    PQfinish(conn);
    return ok;
}

QString PgServerFixture::value(const QString& sql, const QStringList& params, const QString& database)
{
    PGconn* conn = PQconnectdb(superuser_url(database).toUtf8().constData());
    QString found;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* result = run_statement(conn, sql, params);
        // Only the first column of the first row is read; no rows or a NULL value give an empty
        // string.
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 && !PQgetisnull(result, 0, 0))
            found = QString::fromUtf8(PQgetvalue(result, 0, 0));
        else
            error_ = QString::fromUtf8(PQerrorMessage(conn));
        PQclear(result);
    }
    PQfinish(conn);
    return found;
}

bool PgServerFixture::create_database(const QString& name)
{
    // Name and owner go into the statement unquoted, so they must be plain identifiers.
    return exec(QString("CREATE DATABASE %1 OWNER %2").arg(name, OWNER), "postgres");
}

bool PgServerFixture::grant_roles(const QString& database)
{
    // Finding no GRANT lines is an error, not a silent success.
    const QString grants = readme_statements("GRANT ");
    if (grants.isEmpty()) {
        error_ = "README.md has no GRANT statements in an sql block";
        return false;
    }
    return exec(grants, database);
}
