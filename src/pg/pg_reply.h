#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

struct pg_result;

// One statement with its values sent apart from its text, so that no value is ever read as SQL.
// A null QByteArray is SQL NULL; every other value goes in PostgreSQL's text form.
struct PgStatement {
    QByteArray sql;
    QList<QByteArray> params = {};
};

// The rows one statement gave, in text form, as libpq holds them; cheap to copy and safe to read
// from any thread, since nothing changes a result once it is complete.
class PgRows {
public:
    PgRows() = default;
    explicit PgRows(pg_result* result);

    int size() const;
    int columns() const;
    bool is_null(int row, int column) const;
    // The value's text; a null value gives a null QByteArray.
    QByteArray value(int row, int column) const;
    // The same bytes where the result holds them, without a copy: valid while a copy of this
    // PgRows lives. For reading many rows at once.
    QByteArray view(int row, int column) const;
    QString text(int row, int column) const { return QString::fromUtf8(value(row, column)); }
    qint64 number(int row, int column) const { return value(row, column).toLongLong(); }
    // The statement's count of rows it changed, for statements without rows.
    qint64 affected() const;

private:
    std::shared_ptr<pg_result> result_;
};

// What a request gave: the rows of each statement, or the first error. An error that the
// connection's loss caused has the SQLSTATE class 08.
struct PgReply {
    bool ok = true;
    QString error;
    QByteArray sqlstate;
    std::vector<PgRows> results;
    // What the request's decoder made of the rows, on the client's thread.
    QVariant decoded;

    bool connection_lost() const { return !ok && sqlstate.startsWith("08"); }
};
Q_DECLARE_METATYPE(PgReply)

// Turns a reply's rows into what the caller keeps, on the client's thread, so that a large
// result is never taken apart on the thread that drew the window.
using PgDecoder = std::function<QVariant(const PgReply&)>;

struct PgRequest {
    std::vector<PgStatement> statements;
    // Runs the statements in one transaction, rolled back at the first error.
    bool transaction = false;
    // When given, the reply carries only `decoded`: the rows are freed where they were read.
    PgDecoder decoder = {};
};

// SQLSTATE values the callers tell apart.
namespace sqlstate {
inline constexpr char CONNECTION_LOST[] = "08006";
inline constexpr char UNDEFINED_TABLE[] = "42P01";
inline constexpr char INSUFFICIENT_PRIVILEGE[] = "42501";
}  // namespace sqlstate
