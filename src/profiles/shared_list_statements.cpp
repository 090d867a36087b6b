/*
 * Builds the SQL text and parameters for each read and write of the shared profile list, taking
 * column lists from profile_row so that every statement follows its columns. The writes that can
 * lose a race, update_row and delete_row, are guarded by the row's revision and answer through
 * answer_of, so the caller learns whether it won. No statement here removes a row: deleting sets
 * deleted, which rows_after still returns.
 */
#include "profiles/shared_list_statements.h"

#include "profiles/profile_row.h"
#include "profiles/shared_list_schema.h"

namespace shared_list_statements {
namespace {

QByteArray number(qint64 value) { return QByteArray::number(value); }

// The first column says whether the write was made; the rest is the row.
QByteArray answer_of(const QByteArray& made, const QByteArray& id_param)
{
    // At most one branch yields a row: the first when the CTE wrote one, else the second, giving
    // the current row of that id even when deleted. An unknown id gives no row.
    return "SELECT true, " + profile_row::select_list("p") + " FROM " + made
           + " p UNION ALL SELECT false, " + profile_row::select_list("p")
           + " FROM kestrune.profiles p WHERE p.id = " + id_param + " AND NOT EXISTS (SELECT FROM " + made + ")";
}

// An insert of the JSON rows in `source` (a FROM item with an "ordinality" column) that brings a
// deleted row of the same id back, or with `overwrite` also a live one.
QByteArray insert_from(const QByteArray& source, bool overwrite)
{
    // ORDER BY ordinality inserts in the JSON array's order. On a taken id without overwrite,
    // WHERE p.deleted revives only a deleted row; a live one is left as it is and is not returned.
    return "INSERT INTO kestrune.profiles AS p (" + profile_row::column_list(true) + ") SELECT "
           + profile_row::column_list(true) + " FROM " + source + " ORDER BY ordinality ON CONFLICT (id) DO UPDATE SET ("
           + profile_row::column_list(false) + ") = ROW(" + profile_row::column_list(false, "EXCLUDED.")
           + "), deleted = false" + (overwrite ? "" : " WHERE p.deleted");
}

}  // namespace

// coalesce turns the NULL max of an empty table into 0.
PgStatement newest_revision() { return {"SELECT coalesce(max(revision), 0) FROM kestrune.profiles"}; }

PgStatement all_rows()
{
    return {"SELECT " + profile_row::select_list("p") + " FROM kestrune.profiles p WHERE NOT p.deleted ORDER BY p.position"};
}

PgStatement rows_after(qint64 revision)
{
    // Unlike all_rows this keeps deleted rows, since a deletion is a change the clients must see.
    return {"SELECT " + profile_row::select_list("p")
                + " FROM kestrune.profiles p WHERE p.revision > $1::bigint ORDER BY p.revision",
            {number(revision)}};
}

PgStatement may_edit()
{
    return {"SELECT has_table_privilege('kestrune.profiles', 'INSERT') AND "
            "has_table_privilege('kestrune.profiles', 'UPDATE')"};
}

PgStatement listen() { return {QByteArray("LISTEN ") + shared_list_schema::CHANNEL}; }

PgStatement insert_rows(const QByteArray& rows_json)
{
    return {insert_from("jsonb_populate_recordset(NULL::kestrune.profiles, $1::jsonb) WITH ORDINALITY AS r", false)
                + " RETURNING " + profile_row::select_list("p"),
            {rows_json}};
}

PgStatement update_row(const QByteArray& row_json, const QString& id, qint64 base_revision)
{
    // Revision and NOT deleted make this a compare-and-set: if the row changed or was deleted
    // after base_revision, nothing is written and answer_of gives the row as it stands.
    const QByteArray saved = "WITH saved AS (UPDATE kestrune.profiles AS p SET (" + profile_row::column_list(false)
                             + ") = (SELECT " + profile_row::column_list(false)
                             + " FROM jsonb_populate_record(NULL::kestrune.profiles, $1::jsonb)) "
                               "WHERE p.id = $2 AND p.revision = $3::bigint AND NOT p.deleted RETURNING p.*) ";
    return {saved + answer_of("saved", "$2"), {row_json, id.toUtf8(), number(base_revision)}};
}

PgStatement delete_row(const QString& id, qint64 base_revision)
{
    const QByteArray gone = "WITH gone AS (UPDATE kestrune.profiles AS p SET deleted = true "
                            "WHERE p.id = $1 AND p.revision = $2::bigint AND NOT p.deleted RETURNING p.*) ";
    return {gone + answer_of("gone", "$1"), {id.toUtf8(), number(base_revision)}};
}

PgStatement replace_rows(const QByteArray& rows_json)
{
    // The CTEs all see one snapshot, so gone judges the rows before put revives or overwrites any.
    // The answer is one row: rows put, then rows deleted.
    return {"WITH incoming AS (SELECT * FROM jsonb_populate_recordset(NULL::kestrune.profiles, $1::jsonb) "
            "WITH ORDINALITY AS r), "
            "gone AS (UPDATE kestrune.profiles AS p SET deleted = true WHERE NOT p.deleted "
            "AND p.id NOT IN (SELECT id FROM incoming) RETURNING p.id), "
            "put AS ("
                + insert_from("incoming", true)
                + " RETURNING p.id) SELECT (SELECT count(*) FROM put), (SELECT count(*) FROM gone)",
            {rows_json}};
}

}  // namespace shared_list_statements
