/*
 * PgRows shares one libpq result through a shared_ptr whose deleter is PQclear, so the result is
 * freed when the last copy goes; a default PgRows holds none and reads as zero rows, zero columns
 * and every cell null.
 */
#include "pg/pg_reply.h"

#include <libpq-fe.h>

PgRows::PgRows(pg_result* result) : result_(result, PQclear) {}

int PgRows::size() const { return result_ ? PQntuples(result_.get()) : 0; }

int PgRows::columns() const { return result_ ? PQnfields(result_.get()) : 0; }

bool PgRows::is_null(int row, int column) const
{
    return !result_ || PQgetisnull(result_.get(), row, column);
}

QByteArray PgRows::value(int row, int column) const
{
    if (is_null(row, column))
        return QByteArray();
    const char* text = PQgetvalue(result_.get(), row, column);
    return QByteArray(text, PQgetlength(result_.get(), row, column));
}

QByteArray PgRows::view(int row, int column) const
{
    if (is_null(row, column))
        return QByteArray();
    // The returned array points into the result's own memory.
    return QByteArray::fromRawData(PQgetvalue(result_.get(), row, column), PQgetlength(result_.get(), row, column));
}

// PQcmdTuples gives a text count, empty for commands that report none, which toLongLong reads as
// 0.
qint64 PgRows::affected() const { return result_ ? QByteArray(PQcmdTuples(result_.get())).toLongLong() : 0; }
