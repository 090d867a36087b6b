/*
 * Keeps the profile list in a PostgreSQL database that is shared and changed live. load only opens
 * the connection, and the list arrives later through list_arrived. Once connected, the schema
 * version is checked and upgraded when it is behind. The rights are then read and the listen
 * statement is sent in the same request, and then either the whole list or the rows after
 * last_seen_ are fetched. Notifications newer than last_seen_ start change fetches. fetching_ and
 * fetch_again_ keep at most one fetch in flight. Replies find their handler in handlers_ by
 * request id. An error or a lost connection makes the source Offline: the offline copy is read if
 * no list has been shown yet, and reconnects are retried with a growing, jittered delay. Writes go
 * one statement per change. Their answer rows are taken at once, and a failed write forces a full
 * read again.
 */
#include "profiles/shared_list_source.h"

#include "common/failure.h"
#include "pg/database_url.h"
#include "pg/pg_client.h"
#include "profiles/offline_copy.h"
#include "profiles/shared_list_schema.h"
#include "profiles/shared_list_statements.h"

#include <QRandomGenerator>

namespace statements = shared_list_statements;

namespace {

// What a fetch decoded on the client's thread: the rows and, for the whole list, the newest
// revision at the time it was read.
struct Fetched {
    profile_row::Rows rows;
    // For a whole list this is the newest revision read before the rows. For changes it is the
    // highest revision among them, or 0 when there were none.
    qint64 newest = 0;
    // For a whole list: its records, stamps and where each id stands, made here too (the rows
    // are let go here as well), so that taking a list of tens of thousands of rows costs the GUI
    // thread only a swap.
    ConnectionList profiles = {};
    QHash<QString, profile_row::Stamp> stamps = {};
    QHash<QString, int> positions = {};
};

// Used in the messages about someone else's change.
QString clock_time(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString("HH:mm"); }

// For example, 1 gives "1 change" and 3 gives "3 changes". write_failed also uses it to name a
// batch of profiles.
QString changes_text(int count) { return count == 1 ? QString("1 change") : QString("%1 changes").arg(count); }

}  // namespace

// Lets Fetched travel back in the reply's decoded QVariant.
Q_DECLARE_METATYPE(Fetched)

SharedListSource::SharedListSource(QString url, QString password, Files files, QObject* parent)
    : ProfileSource(parent), url_(std::move(url)), password_(std::move(password)),
      label_(database_url::label(url_)), personal_(files.personal), client_(std::make_unique<PgClient>()),
      copy_(new OfflineCopy(files.copy, label_))
{
    // Needed so that Rows can pass through the queued read_done connection from the copy's thread.
    qRegisterMetaType<profile_row::Rows>();
    copy_thread_.setObjectName("shared list copy");
    // The copy works on its own thread, and deleteLater on finished deletes it there once the
    // destructor has stopped the thread.
    copy_->moveToThread(&copy_thread_);
    connect(&copy_thread_, &QThread::finished, copy_, &QObject::deleteLater);
    copy_thread_.start();
    connect(copy_, &OfflineCopy::read_done, this, &SharedListSource::show_copy);
    connect(client_.get(), &PgClient::opened, this, &SharedListSource::opened);
    connect(client_.get(), &PgClient::lost, this, &SharedListSource::lost);
    connect(client_.get(), &PgClient::replied, this, &SharedListSource::replied);
    connect(client_.get(), &PgClient::notified, this, &SharedListSource::notified);
    // schedule_reconnect starts it for each attempt.
    retry_timer_.setSingleShot(true);
    connect(&retry_timer_, &QTimer::timeout, this, &SharedListSource::connect_now);
}

SharedListSource::~SharedListSource()
{
    // The client goes first: no decoder can hand the copy anything after that.
    client_.reset();
    OfflineCopy* copy = copy_;
    // Runs the write on the copy's thread and waits for it. Rows queued earlier by decoders are
    // therefore written before quit stops that thread's event loop.
    QMetaObject::invokeMethod(copy, [copy] { copy->write_now(); }, Qt::BlockingQueuedConnection);
    copy_thread_.quit();
    copy_thread_.wait();
}

LoadedProfiles SharedListSource::load()
{
    // The retry timer also calls connect_now. Each attempt builds its parameters again from the
    // url and the password.
    connect_now();
    return {};
}

void SharedListSource::send(PgRequest request, Handler handler)
{
    // replied takes the entry out again, so each handler runs at most once.
    handlers_.insert(client_->send(std::move(request)), std::move(handler));
}

void SharedListSource::replied(quint64 id, const PgReply& reply)
{
    // A reply whose id has no handler finds an empty one and is dropped.
    const Handler handler = handlers_.take(id);
    if (handler)
        handler(reply);
}

void SharedListSource::connect_now()
{
    const database_url::ConnectParameters parameters = database_url::connect_parameters(url_, password_);
    client_->open(parameters.keywords, parameters.values);
}

void SharedListSource::opened()
{
    // notified ignores everything while this is false, and go_offline clears it.
    connected_ = true;
    check_schema();
}

void SharedListSource::check_schema()
{
    send({{shared_list_schema::version_query()}}, [this](const PgReply& reply) {
        if (reply.connection_lost())
            return;
        // A missing version table (42P01) means a fresh database, which is treated as version 0.
        const bool no_tables = !reply.ok && reply.sqlstate == sqlstate::UNDEFINED_TABLE;
        if (!reply.ok && !no_tables) {
            give_up(reply.error);
            return;
        }
        // Only a version below latest_version upgrades. A database at a newer version goes on to
        // check_rights.
        if (no_tables || reply.results.front().number(0, 0) < shared_list_schema::latest_version())
            upgrade_schema();
        else
            check_rights();
    });
}

void SharedListSource::upgrade_schema()
{
    send(shared_list_schema::upgrade_request(), [this](const PgReply& reply) {
        if (reply.connection_lost())
            return;
        if (!reply.ok) {
            give_up("its tables could not be made or brought up to date (" + reply.error
                    + "); the role that owns the database can do it by starting the program once.");
            return;
        }
        check_rights();
    });
}

void SharedListSource::check_rights()
{
    send({{statements::may_edit(), statements::listen()}}, [this](const PgReply& reply) {
        if (reply.connection_lost())
            return;
        if (!reply.ok) {
            give_up(reply.error);
            return;
        }
        // The first result answers may_edit, and "t" is true.
        may_edit_ = reply.results.front().value(0, 0) == "t";
        // After a reconnect, with a list already shown (from the database or the offline copy) and
        // no failed write, only rows after last_seen_ are needed. Otherwise the whole list is
        // read.
        if (list_shown_ && !resync_)
            fetch_changes();
        else
            fetch_all();
    });
}

void SharedListSource::fetch_all()
{
    fetching_ = true;
    fetch_again_ = false;
    OfflineCopy* copy = copy_;
    PgRequest request{{statements::newest_revision(), statements::all_rows()}};
    // The newest revision is read before the rows: a change committed between the two is then
    // fetched once more, never missed.
    request.decoder = [copy](const PgReply& reply) {
        // results[0] is the newest revision and results[1] is the rows, in the order they were
        // sent.
        Fetched fetched{profile_row::read_rows(reply.results[1]), reply.results[0].number(0, 0)};
        fetched.profiles = profile_row::profiles_of(fetched.rows);
        fetched.stamps = profile_row::stamps_of(fetched.rows);
        fetched.positions = profile_row::positions_of(fetched.profiles);
        // The offline copy gets kept through a queued call. The rows are cleared so that only
        // profiles, stamps and positions go back to the GUI thread.
        const profile_row::Rows kept = profile_row::detached(fetched.rows);
        fetched.rows.clear();
        QMetaObject::invokeMethod(copy, [copy, kept] { copy->put_all(kept); }, Qt::QueuedConnection);
        return QVariant::fromValue(fetched);
    };
    send(std::move(request), [this](const PgReply& reply) {
        if (!fetch_answered(reply))
            return;
        const Fetched fetched = reply.decoded.value<Fetched>();
        // The whole list now matches the database, so a later failed write is what sets this
        // again.
        resync_ = false;
        // Rows committed after this revision but before the rows were read come again in the next
        // change fetch. take_rows skips them when they are not newer.
        last_seen_ = fetched.newest;
        take_list(fetched.profiles, fetched.stamps, fetched.positions);
        if (catching_up_)
            emit status_message(QString("Back in touch with the shared server list; read all %1 servers again")
                                    .arg(fetched.profiles.size()));
        go_live();
        // Set by a notification that came during this fetch. fetching_ is already false, so the
        // change fetch goes out.
        if (fetch_again_)
            fetch_changes();
    });
}

bool SharedListSource::fetch_answered(const PgReply& reply)
{
    // Cleared for every answer, including lost and failed ones, so that the next fetch is not held
    // back forever.
    fetching_ = false;
    if (reply.connection_lost())
        return false;
    if (!reply.ok) {
        give_up(reply.error);
        return false;
    }
    return true;
}

void SharedListSource::fetch_changes()
{
    // A request made while a fetch is running is only marked, and it is sent when that fetch
    // answers.
    if (fetching_) {
        fetch_again_ = true;
        return;
    }
    fetching_ = true;
    fetch_again_ = false;
    OfflineCopy* copy = copy_;
    PgRequest request{{statements::rows_after(last_seen_)}};
    request.decoder = [copy](const PgReply& reply) {
        Fetched fetched{profile_row::read_rows(reply.results[0])};
        for (const profile_row::Row& row : fetched.rows)
            fetched.newest = std::max(fetched.newest, row.stamp.revision);
        const profile_row::Rows kept = profile_row::detached(fetched.rows);
        QMetaObject::invokeMethod(copy, [copy, kept] { copy->put_rows(kept); }, Qt::QueuedConnection);
        return QVariant::fromValue(fetched);
    };
    send(std::move(request), [this](const PgReply& reply) {
        if (!fetch_answered(reply))
            return;
        const Fetched fetched = reply.decoded.value<Fetched>();
        last_seen_ = std::max(last_seen_, fetched.newest);
        // Without force, rows whose revision is not above the stamp already held are skipped, for
        // example one's own write that was already taken from its answer.
        const int taken = take_rows(fetched.rows, false);
        if (catching_up_)
            emit status_message("Back in touch with the shared server list; caught up " + changes_text(taken));
        go_live();
        if (fetch_again_)
            fetch_changes();
    });
}

void SharedListSource::go_live()
{
    catching_up_ = false;
    // The delay starts from the first retry again, and copy_wanted_ false makes a copy read that
    // arrives late be ignored.
    retry_ms_ = FIRST_RETRY_MS;
    last_error_.clear();
    copy_wanted_ = false;
    copy_time_ = QDateTime();
    set_state(State::Live);
}

void SharedListSource::notified(const QString& channel, const QString& payload)
{
    // The payload is the newest revision a statement made. Revisions become visible in order, so
    // one at or below last_seen_ has already been seen.
    if (channel != shared_list_schema::CHANNEL || !connected_ || payload.toLongLong() <= last_seen_)
        return;
    // Before the first fetch of this connection is sent, that fetch will see the change.
    if (fetching_)
        fetch_again_ = true;
    else if (state_ == State::Live)
        fetch_changes();
}

void SharedListSource::give_up(const QString& why)
{
    // The client is closed here because the error came in a reply on an open connection. When the
    // connection is lost it is already down.
    client_->close();
    go_offline(why, "The shared server list cannot be used: ");
}

void SharedListSource::lost(const QString& why) { go_offline(why, "The shared server list cannot be reached: "); }

void SharedListSource::go_offline(const QString& why, const QString& status)
{
    const bool was_live = state_ == State::Live;
    connected_ = false;
    fetching_ = false;
    last_error_ = why;
    // copy_time_ marks when the list was last known to be current, which happens only on leaving
    // Live.
    if (was_live)
        copy_time_ = QDateTime::currentDateTime();
    // With nothing shown yet, the offline copy is read, at most once for this source. copy_wanted_
    // tells show_copy it is still wanted.
    if (!list_shown_) {
        copy_wanted_ = true;
        if (!copy_asked_) {
            copy_asked_ = true;
            OfflineCopy* copy = copy_;
            QMetaObject::invokeMethod(copy, [copy] { copy->read(); }, Qt::QueuedConnection);
        }
    }
    // Told once when the source becomes Offline, not again for each failed retry.
    if (state_ != State::Offline) {
        set_state(State::Offline);
        emit status_message(status + why);
    }
    // Makes the next successful fetch report that the list is back.
    catching_up_ = true;
    schedule_reconnect();
}

void SharedListSource::schedule_reconnect()
{
    // Only one attempt is pending at a time.
    if (retry_timer_.isActive())
        return;
    const int spread = retry_ms_ / 5;
    // For example, with retry_ms_ at 5000 the spread is 1000 and the delay falls between 4000 and
    // 6000. The next delay is 10000, up to LAST_RETRY_MS.
    retry_timer_.start(retry_ms_ - spread + int(QRandomGenerator::global()->bounded(2 * spread + 1)));
    retry_ms_ = std::min(retry_ms_ * 2, LAST_RETRY_MS);
}

void SharedListSource::show_copy(const profile_row::Rows& rows, const QDateTime& written)
{
    // The database answered before the copy was read.
    if (!copy_wanted_)
        return;
    copy_wanted_ = false;
    // A null time means no copy was on disk. A shown list means the database answered first.
    if (list_shown_ || written.isNull())
        return;
    copy_time_ = written;
    for (const profile_row::Row& row : rows)
        last_seen_ = std::max(last_seen_, row.stamp.revision);
    take_list(profile_row::profiles_of(rows), profile_row::stamps_of(rows));
    // The state stays the same while copy_time_ changed, so the signal is emitted here directly.
    emit state_changed();
}

void SharedListSource::set_state(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit state_changed();
}

QString SharedListSource::read_only_reason() const
{
    // Only Live, together with the right to edit, gives an empty reason.
    switch (state_) {
    case State::Connecting: return "The shared server list is still being loaded.";
    case State::Offline:
        return "The shared server list cannot be reached. Changes can be made again once it is back.";
    case State::Live: break;
    }
    return may_edit_ ? QString() : QString("Your database role may only read the shared server list.");
}

void SharedListSource::take_list(const ConnectionList& profiles, const QHash<QString, profile_row::Stamp>& stamps,
                                 QHash<QString, int> positions)
{
    stamps_ = stamps;
    // positions_ hold only while list_arrived is emitted and are cleared right after. The offline
    // copy passes none.
    positions_ = std::move(positions);
    personal_.apply(profiles);
    list_shown_ = true;
    emit list_arrived(profiles);
    positions_.clear();
}

int SharedListSource::take_rows(const profile_row::Rows& rows, bool force)
{
    ConnectionList changed;
    QStringList deleted;
    for (const profile_row::Row& row : rows) {
        const QString& id = row.profile->id;
        // An id not held yet has stamp revision 0. If the held revision is 40, a row at 40 is
        // skipped and one at 41 is taken.
        if (!force && stamps_.value(id).revision >= row.stamp.revision)
            continue;
        stamps_.insert(id, row.stamp);
        // A deleted row is reported only by its id, and its record is not passed on.
        if (row.deleted) {
            deleted.append(id);
        } else {
            personal_.apply(*row.profile);
            changed.append(row.profile);
        }
    }
    if (!changed.isEmpty() || !deleted.isEmpty())
        emit rows_arrived(changed, deleted);
    // The count shown in the catching-up message.
    return changed.size() + deleted.size();
}

void SharedListSource::save(const ConnectionList& all, const ProfileChange& change)
{
    // This source writes change by change, never the whole list.
    Q_UNUSED(all);
    using Kind = ProfileChange::Kind;
    switch (change.kind) {
    case Kind::Added:
        personal_.keep(change.profiles);
        send_insert(change.profiles);
        break;
    case Kind::Edited:
        personal_.keep(change.profiles);
        // An edit that changed only personal fields is kept in personal_ and sends nothing.
        if (!profile_row::same_shared_fields(*change.old, *change.profiles.front()))
            send_update(change.profiles.front(), change.base_revision, change.old);
        break;
    // There is no edited_from, so a refused update gives a status message instead of conflict.
    case Kind::Kept: send_update(change.profiles.front(), change.base_revision, nullptr); break;
    case Kind::Personal: personal_.keep(change.profiles); break;
    case Kind::Deleted: send_delete(change.profiles.front(), change.base_revision); break;
    case Kind::Replaced:
        personal_.keep(change.profiles);
        send_replace(change.profiles);
        break;
    case Kind::Whole: break;
    }
}

void SharedListSource::send_insert(const ConnectionList& profiles)
{
    send({{statements::insert_rows(profile_row::rows_json(profiles))}}, [this, profiles](const PgReply& reply) {
        if (!reply.ok) {
            write_failed(profiles.size() == 1 ? "\u2018" + profiles.front()->name + "\u2019" : changes_text(profiles.size()),
                         reply);
            return;
        }
        const profile_row::Rows rows = profile_row::read_rows(reply.results.front());
        // Forced, so the answer is taken even when a notification fetch already took the same
        // revision.
        take_rows(rows, true);
        // A live row of the same id was left as it is; memory must show that row, not the one sent.
        if (rows.size() != profiles.size())
            fetch_all();
    });
}

void SharedListSource::send_update(const ConnectionPtr& mine, qint64 base_revision, const ConnectionPtr& edited_from)
{
    send({{statements::update_row(profile_row::row_json(*mine), mine->id, base_revision)}},
         [this, mine, edited_from](const PgReply& reply) {
             if (!reply.ok) {
                 write_failed("\u2018" + mine->name + "\u2019", reply);
                 return;
             }
             const PgRows& result = reply.results.front();
             const profile_row::Rows rows = profile_row::read_rows(result, 1);
             // With no row returned, the profile is not in the table. reply.ok is true here, so
             // the message says it is no longer there.
             if (rows.isEmpty()) {
                 write_failed("\u2018" + mine->name + "\u2019", reply);
                 return;
             }
             take_rows(rows, true);
             // "t" means the update was applied. Otherwise the row returned is the current one in
             // the database, already taken above, and the edit was refused.
             if (result.value(0, 0) == "t")
                 return;
             const profile_row::Row& theirs = rows.front();
             if (edited_from) {
                 // theirs is null when the other change was a deletion.
                 emit conflict({mine, edited_from, theirs.deleted ? nullptr : theirs.profile, theirs.stamp});
                 return;
             }
             emit status_message(QString("The user name of \u2018%1\u2019 was not kept in the shared list: %2 changed "
                                         "the profile at %3")
                                     .arg(mine->name, theirs.stamp.updated_by, clock_time(theirs.stamp.updated_ms)));
         });
}

void SharedListSource::send_delete(const ConnectionPtr& profile, qint64 base_revision)
{
    send({{statements::delete_row(profile->id, base_revision)}}, [this, profile](const PgReply& reply) {
        if (!reply.ok) {
            write_failed("\u2018" + profile->name + "\u2019", reply);
            return;
        }
        const PgRows& result = reply.results.front();
        const profile_row::Rows rows = profile_row::read_rows(result, 1);
        take_rows(rows, true);
        // Nothing more to say when no row came back, when the delete was applied, or when someone
        // else already deleted the row.
        if (rows.isEmpty() || result.value(0, 0) == "t" || rows.front().deleted)
            return;
        const profile_row::Stamp& stamp = rows.front().stamp;
        emit status_message(QString("\u2018%1\u2019 was not deleted: %2 changed it at %3; look at it again")
                                .arg(profile->name, stamp.updated_by, clock_time(stamp.updated_ms)));
    });
}

void SharedListSource::send_replace(const ConnectionList& profiles)
{
    send({{statements::replace_rows(profile_row::rows_json(profiles))}}, [this](const PgReply& reply) {
        // Only a failure is handled here; the replaced rows arrive through the notification fetch.
        if (!reply.ok)
            write_failed("the restored list", reply);
    });
}

void SharedListSource::write_failed(const QString& what, const PgReply& reply)
{
    emit status_message(QString("%1 was not saved to the shared server list: %2")
                            .arg(what, reply.ok ? QString("it is no longer there") : reply.error));
    // Memory holds the change that the database does not: the whole list is read again.
    resync_ = true;
    // When offline, the reconnect's check_rights reads the whole list because resync_ is set.
    if (connected_ && state_ == State::Live)
        fetch_all();
}
