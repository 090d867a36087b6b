#pragma once

#include "pg/pg_reply.h"
#include "profiles/profile_file.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// How a profile is kept as a row of the shared list: one column per field of its map form, under
// the same name and with the same meaning as in the profile file, except the personal fields,
// which stay on each user's machine. This file is the only place that maps one to the other, and
// it does so from the map form itself: a field that the map form gains needs only a numbered
// migration that adds its column (profiles/shared_list_schema.cpp). The lists (jump hosts,
// tunnels), which the map form holds only when set, are jsonb columns that a row always fills.
namespace profile_row {

// The fields each user keeps for themselves, by profile id; never written to the shared list.
extern const QStringList PERSONAL_FIELDS;

// The fields the team shares, in map order.
const QStringList& shared_fields();

// Who changed a row last and when; revision grows with every change anyone makes.
struct Stamp {
    qint64 revision = 0;
    qint64 updated_ms = 0;
    QString updated_by;
};

// A row as read: the profile (personal fields at their defaults), its stamp, and whether it was
// deleted (kept so that others learn of the deletion by its revision).
struct Row {
    ConnectionPtr profile;
    Stamp stamp;
    bool deleted = false;
};
using Rows = QList<Row>;

// The same rows with records of their own, for another thread to keep.
Rows detached(const Rows& rows);
// The records of rows.
ConnectionList profiles_of(const Rows& rows);
// The stamps of rows, by profile id.
QHash<QString, Stamp> stamps_of(const Rows& rows);
// Where each id stands in profiles: the first place of a repeated id.
QHash<QString, int> positions_of(const ConnectionList& profiles);

// The column list of every SELECT of rows, with the stamp and the deletion flag; `alias` is the
// table's alias in the statement.
QByteArray select_list(const QByteArray& alias);
// Every row of a result read with select_list, which starts at first_column.
Rows read_rows(const PgRows& rows, int first_column = 0);

// The JSON text of profiles' shared fields, as one array: the single value that a statement
// writing rows takes, read there with jsonb_populate_recordset.
QByteArray rows_json(const ConnectionList& profiles);
QByteArray row_json(const Connection& profile);

// The shared fields' column names, quoted for SQL, separated by commas, with "id" or without.
QByteArray column_list(bool with_id, const QByteArray& prefix = QByteArray());

// Theirs with the user's changes since base on top: each shared field the user changed from base
// takes the user's value, every other one theirs; the personal fields are the user's.
Connection merged(const Connection& base, const Connection& theirs, const Connection& mine);

// True when two profiles agree on every shared field.
bool same_shared_fields(const Connection& a, const Connection& b);

// The shared fields in which two profiles differ, in map order, with each side's value as text.
struct Difference {
    QString field;
    QString theirs;
    QString mine;
};
QList<Difference> differences(const Connection& theirs, const Connection& mine);

}  // namespace profile_row
