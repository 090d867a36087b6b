#pragma once

#include "pg/pg_reply.h"
#include "profiles/personal_fields.h"
#include "profiles/profile_source.h"

#include <QDateTime>
#include <QHash>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

class OfflineCopy;
class PgClient;

// The server list of a team, kept in a PostgreSQL database: one row per profile, changed by one
// statement per change, announced to every client, which fetches only the rows that changed.
// While the database cannot be reached the last list seen is shown read-only from a copy in the
// data folder, and the source reconnects with growing pauses and catches up by revision.
//
// Lives on the GUI thread; the connection works on the database client's thread and the copy
// on a thread of its own, so nothing here waits on the network or on a large file.
class SharedListSource : public ProfileSource {
    Q_OBJECT
public:
    // The pauses between attempts to reconnect: doubled after each failure, up to the last one,
    // with a share of chance so that a team's clients do not all come back in the same second.
    static constexpr int FIRST_RETRY_MS = 1000;
    static constexpr int LAST_RETRY_MS = 30000;

    enum class State { Connecting, Live, Offline };

    // Files of this user in the data folder: the offline copy and the personal fields.
    struct Files {
        QString copy;
        QString personal;
    };

    // The database at url (without a password; the password is given apart).
    SharedListSource(QString url, QString password, Files files, QObject* parent = nullptr);
    // Writes what the copy still has pending.
    ~SharedListSource() override;

    // Starts connecting; the list comes with list_arrived (from the copy when the database cannot
    // be reached). Gives the empty list.
    LoadedProfiles load() override;
    void save(const ConnectionList& all, const ProfileChange& change) override;
    QString read_only_reason() const override;
    bool checks_hosts() const override { return true; }
    bool tracks_revisions() const override { return true; }
    profile_row::Stamp stamp_of(const QString& id) const override { return stamps_.value(id); }
    QHash<QString, int> take_positions() override { return std::exchange(positions_, {}); }

    State state() const { return state_; }
    // Whether this user's database role may change the list.
    bool may_edit() const { return may_edit_; }
    // While offline: when the list shown was last known to be the database's; null when no
    // list is shown.
    QDateTime copy_time() const { return copy_time_; }
    // "user@host:port/db".
    QString label() const { return label_; }
    // Why the database could not be reached or used, as last heard.
    QString last_error() const { return last_error_; }

private:
    using Handler = std::function<void(const PgReply&)>;

    void send(PgRequest request, Handler handler);
    void connect_now();
    void opened();
    void lost(const QString& why);
    void replied(quint64 id, const PgReply& reply);
    void notified(const QString& channel, const QString& payload);

    void check_schema();
    void upgrade_schema();
    void check_rights();
    void fetch_all();
    void fetch_changes();
    // Ends a fetch; false when its answer is not to be taken (a refused one closes the connection).
    bool fetch_answered(const PgReply& reply);
    void go_live();
    // Closes the connection for a reason other than its loss (a statement the database refused).
    void give_up(const QString& why);
    void go_offline(const QString& why, const QString& status);
    void schedule_reconnect();
    void show_copy(const profile_row::Rows& rows, const QDateTime& written);
    void set_state(State state);

    // Takes rows read from the database; rows not newer than what is shown are left out unless
    // `force` (the answer to a write that lost its race). Gives how many were taken.
    int take_rows(const profile_row::Rows& rows, bool force);
    void take_list(const ConnectionList& profiles, const QHash<QString, profile_row::Stamp>& stamps,
                   QHash<QString, int> positions = {});

    void send_insert(const ConnectionList& profiles);
    // An edit of the profile edited_from, or, without it, a change made in place.
    void send_update(const ConnectionPtr& mine, qint64 base_revision, const ConnectionPtr& edited_from);
    void send_delete(const ConnectionPtr& profile, qint64 base_revision);
    void send_replace(const ConnectionList& profiles);
    void write_failed(const QString& what, const PgReply& reply);

    const QString url_;
    const QString password_;
    const QString label_;
    PersonalFields personal_;
    std::unique_ptr<PgClient> client_;
    QThread copy_thread_;
    OfflineCopy* copy_;
    QHash<quint64, Handler> handlers_;
    QHash<QString, profile_row::Stamp> stamps_;
    // The places of the ids in the list being sent, for the store to take.
    QHash<QString, int> positions_;
    State state_ = State::Connecting;
    bool may_edit_ = false;
    bool connected_ = false;
    // A list with stamps is shown (live or from the copy), so a reconnect catches up from it.
    bool list_shown_ = false;
    // A write failed: the next fetch takes the whole list to undo what memory holds of it.
    bool resync_ = false;
    // The newest revision whose changes are all shown.
    qint64 last_seen_ = 0;
    bool fetching_ = false;
    bool fetch_again_ = false;
    // How many changes a reconnect caught up, for the status bar.
    bool catching_up_ = false;
    QDateTime copy_time_;
    // The copy is read only when the database is found unreachable before a list was shown:
    // reading tens of megabytes beside the first fetch would slow the start it stands in for.
    bool copy_asked_ = false;
    bool copy_wanted_ = false;
    QTimer retry_timer_;
    int retry_ms_ = FIRST_RETRY_MS;
    QString last_error_;
};
