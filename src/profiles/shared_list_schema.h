#pragma once

#include "pg/pg_reply.h"

#include <QByteArray>
#include <QList>

// The tables of the shared list, made on an empty database and brought up to date through
// numbered migrations. Every migration runs once, in order, and all that are due run in one
// transaction under an advisory lock: two clients that start at once do not both migrate, and
// a failure leaves the database as it was.
namespace shared_list_schema {

// The schema that holds the tables; the readers' and editors' grants name it.
inline constexpr char SCHEMA[] = "kestrune";
// The channel every change is announced on, with the newest revision it made as the payload.
inline constexpr char CHANNEL[] = "kestrune_profiles";

// The migrations, the first being number 1, each as its statements in order.
const QList<QList<QByteArray>>& migrations();
// The number of the newest migration: the version this program works with.
int latest_version();

// The version the database is at: 0 when it has no tables yet. A database whose version table
// is missing answers with SQLSTATE 42P01, which means 0.
PgStatement version_query();
// Takes the lock, makes the version table if it is missing, and applies every migration above
// the version it finds there; one transaction.
PgRequest upgrade_request();

}  // namespace shared_list_schema
