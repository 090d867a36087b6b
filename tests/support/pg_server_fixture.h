#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server for tests: a cluster made by initdb in a temporary folder, started by
// pg_ctl on a free loopback port with TLS on (a certificate for 127.0.0.1 and localhost signed by
// a test authority that openssl makes), stopped when the fixture goes. Logins take passwords
// (SCRAM). PostgreSQL refuses to run as root: a test run as root runs the server as the
// "postgres" account that Debian's package makes, which then owns the folder.
//
// Accounts: OWNER owns the database "kestrune" and so makes the shared list's tables;
// EDITOR and READER are members of the README's editors' and readers' roles, whose grants
// grant_roles gives once the tables exist.
class PgServerFixture {
public:
    static constexpr char OWNER[] = "kestrune_owner";
    static constexpr char EDITOR[] = "kestrune_alice";
    static constexpr char READER[] = "kestrune_reader";
    static constexpr char DATABASE[] = "kestrune";

    PgServerFixture();
    ~PgServerFixture();
    PgServerFixture(const PgServerFixture&) = delete;
    PgServerFixture& operator=(const PgServerFixture&) = delete;

    // Makes the cluster and the certificates on first use, then starts the server on the same
    // port as before; false with error() when it cannot.
    bool start();
    void stop();
    QString error() const { return error_; }

    int port() const { return port_; }
    static QString password(const QString& user) { return user + "-pw-7"; }
    // The test authority's certificate, for sslrootcert.
    QString ca_file() const;
    // A connection URL for user to database, with sslmode=verify-full and the test authority.
    QString url(const QString& user, const QString& database = DATABASE) const;

    // Runs statements as the superuser in a database; false with error() when they fail.
    bool exec(const QString& sql, const QString& database = DATABASE);
    // The first column of the first row of a query run as the superuser, or a null text.
    QString value(const QString& sql, const QString& database = DATABASE);
    // The same for one statement whose values are given apart, as $1, $2 …
    bool exec(const QString& sql, const QStringList& params, const QString& database = DATABASE);
    QString value(const QString& sql, const QStringList& params, const QString& database = DATABASE);
    // Makes an empty database owned by OWNER.
    bool create_database(const QString& name);
    // The editors' and readers' grants, as the README gives them, once the tables exist.
    bool grant_roles(const QString& database = DATABASE);
    // Everything the server logged so far.
    QString log() const;

private:
    bool make_certificates();
    bool make_cluster();
    bool run(const QString& program, const QStringList& arguments, bool as_server_user);
    QString superuser_url(const QString& database) const;

    QTemporaryDir dir_;
    QString bin_;
    int port_ = 0;
    bool made_ = false;
    bool running_ = false;
    QString error_;
};
