#pragma once

#include "pg/pg_reply.h"

#include <QByteArray>

// The statements of the shared list, made from the column list of profiles/profile_row.h. Every
// value goes as a parameter; the text holds only the program's own names. The statements that
// write rows take the profiles as one JSON array ($1), read back by jsonb_populate_recordset.
namespace shared_list_statements {

// The newest revision, then every live row in list order.
PgStatement newest_revision();
PgStatement all_rows();
// Every row changed or deleted after revision $1, oldest first.
PgStatement rows_after(qint64 revision);
// Whether this role may add and change rows; then LISTEN on the channel.
PgStatement may_edit();
PgStatement listen();

// Adds rows; a deleted row of the same id comes back, a live one is left as it is. Answers with
// the rows added.
PgStatement insert_rows(const QByteArray& rows_json);
// Writes one row's shared fields if its revision is still base_revision. Answers with one row
// whose first column says whether it was saved: the saved row, or the row as it is now (deleted
// or changed by someone else); no row when the id is unknown.
PgStatement update_row(const QByteArray& row_json, const QString& id, qint64 base_revision);
// Deletes one row if its revision is still base_revision; answers like update_row.
PgStatement delete_row(const QString& id, qint64 base_revision);
// Makes the list exactly these rows: others are deleted, these added or overwritten.
PgStatement replace_rows(const QByteArray& rows_json);

}  // namespace shared_list_statements
