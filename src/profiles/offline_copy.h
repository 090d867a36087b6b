#pragma once

#include "profiles/profile_row.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>

// The last list seen in the shared database, kept in a file of the data folder so that the list
// can still be shown, read-only, while the database cannot be reached.
//
// It lives on a thread of its own (SharedListSource makes it): writing tens of megabytes, or
// reading them back, must keep neither the window nor the database client waiting. Everything
// reaches it through queued calls, with rows whose records no other thread holds.
class OfflineCopy : public QObject {
    Q_OBJECT
public:
    // A burst of changes is written once, this long after the last of them.
    static constexpr int WRITE_DELAY_MS = 2000;

    // The copy of the database that `label` names (a copy of another database is not shown).
    OfflineCopy(QString path, QString label);

    // The whole list, which takes the place of the copy's.
    void put_all(const profile_row::Rows& rows);
    // Changed and deleted rows.
    void put_rows(const profile_row::Rows& rows);
    // Reads the file and answers with read_done.
    void read();
    // Writes what is pending now.
    void write_now();

signals:
    // The rows of the copy and when it was written; no rows and a null time when there is none.
    void read_done(const profile_row::Rows& rows, const QDateTime& written);

private:
    void write_later();

    const QString path_;
    const QString label_;
    // The rows in list order, and where each id stands.
    profile_row::Rows rows_;
    QHash<QString, int> index_;
    QTimer write_timer_;
    // Rows changed since the file was last written or read.
    bool dirty_ = false;
};

Q_DECLARE_METATYPE(profile_row::Rows)
