#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A PostgreSQL connection as the user gives it, in either of libpq's forms: a URL
// ("postgresql://user@host:5432/db?sslmode=verify-full") or key=value pairs.
//
// The password never stays in the text that is kept: it goes to the saved secrets, and the text
// kept on disk is the one without_password gives.
namespace database_url {

// libpq's reading of the text; throws Failure with libpq's reason when it cannot be read.
void check(const QString& text);
// The text with any password taken out, in the form it was given.
QString without_password(const QString& text);
// The password the text carries, or an empty text.
QString password_in(const QString& text);
// The user, host, port and database, as "user@host:port/db", for the status bar and as the
// name of the saved secret.
QString label(const QString& text);
// True when every host the text names is this machine (a loopback address, "localhost" or a
// local socket folder), where no one between can read or change the traffic.
bool is_loopback(const QString& text);
// The sslmode the text asks for, or the one the program uses when it asks for none:
// verify-full for any host off this machine, libpq's own default on loopback.
QString effective_ssl_mode(const QString& text);
// A warning for a mode weaker than verify-full towards a host off this machine, else empty.
QString ssl_warning(const QString& text);

struct ConnectParameters {
    QList<QByteArray> keywords;
    QList<QByteArray> values;
};
// What PgClient::open takes: the text, the password and the program's defaults for what the
// text leaves open (verify-full off loopback, the application's name, TCP keep-alives so that
// a silent loss is noticed).
ConnectParameters connect_parameters(const QString& text, const QString& password);

}  // namespace database_url
