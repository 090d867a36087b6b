/*
 * Keeps a file copy of the rows last seen, holding them in memory with an id-to-position index.
 * put_all replaces everything, and put_rows merges changes and drops deleted rows. Both mark the
 * copy dirty and start the single-shot timer. Its firing, or a direct write_now call, writes the
 * file once. read loads the file and keeps only the rows of a copy that names the same label. It
 * makes what it read the current state without writing it back.
 */
#include "profiles/offline_copy.h"

#include "common/atomic_file.h"
#include "common/failure.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

OfflineCopy::OfflineCopy(QString path, QString label) : path_(std::move(path)), label_(std::move(label))
{
    // The timer moves to the copy's thread with it only as its child.
    write_timer_.setParent(this);
    write_timer_.setSingleShot(true);
    write_timer_.setInterval(WRITE_DELAY_MS);
    connect(&write_timer_, &QTimer::timeout, this, &OfflineCopy::write_now);
}

void OfflineCopy::put_all(const profile_row::Rows& rows)
{
    rows_ = rows;
    index_.clear();
    // The index maps each id to its row position and is rebuilt whenever positions can change.
    for (int i = 0; i < rows_.size(); ++i)
        index_.insert(rows_[i].profile->id, i);
    write_later();
}

void OfflineCopy::put_rows(const profile_row::Rows& rows)
{
    bool removed = false;
    for (const profile_row::Row& row : rows) {
        const auto at = index_.constFind(row.profile->id);
        if (at != index_.cend()) {
            // A known id takes the new row in place, even a deleted one, which the sweep below
            // then removes.
            rows_[*at] = row;
            removed = removed || row.deleted;
        } else if (!row.deleted) {
            index_.insert(row.profile->id, rows_.size());
            rows_.append(row);
        }
    }
    // Removal shifts positions, so the index is rebuilt. Without deletions, positions stay put and
    // the index is kept.
    if (removed) {
        rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [](const profile_row::Row& r) { return r.deleted; }),
                    rows_.end());
        index_.clear();
        for (int i = 0; i < rows_.size(); ++i)
            index_.insert(rows_[i].profile->id, i);
    }
    write_later();
}

void OfflineCopy::write_later()
{
    // The dirty flag lets write_now tell a pending change from none, so a timer firing after a
    // direct write does nothing.
    dirty_ = true;
    if (!write_timer_.isActive())
        write_timer_.start();
}

void OfflineCopy::write_now()
{
    if (!dirty_)
        return;
    dirty_ = false;
    write_timer_.stop();
    JsonArray profiles;
    profiles.reserve(std::size_t(rows_.size()));
    for (const profile_row::Row& row : rows_) {
        JsonObject map = row.profile->to_map();
        // Each row's stamp is stored beside the profile fields, so read can restore it.
        map.emplace_back("revision", row.stamp.revision);
        map.emplace_back("updated_ms", row.stamp.updated_ms);
        map.emplace_back("updated_by", row.stamp.updated_by);
        profiles.emplace_back(std::move(map));
    }
    // The label is stored so that read can refuse a copy of another database.
    const JsonObject copy{{"database", label_}, {"profiles", JsonValue(std::move(profiles))}};
    try {
        write_file_atomically(path_, json_text::one_line(copy));
    } catch (const Failure&) {
        // Without a copy the list is only empty while the database is away; the next change
        // tries again.
    }
}

void OfflineCopy::read()
{
    profile_row::Rows rows;
    QDateTime written;
    QFile file(path_);
    if (file.open(QIODevice::ReadOnly)) {
        // An unreadable file parses to an empty object, whose profiles array is empty.
        const QJsonObject copy = QJsonDocument::fromJson(file.readAll()).object();
        if (copy.value("database").toString() == label_) {
            for (const QJsonValue& value : copy.value("profiles").toArray()) {
                const QJsonObject map = value.toObject();
                try {
                    profile_row::Row row;
                    row.profile = std::make_shared<Connection>(Connection::from_dict(map));
                    // JSON numbers come back as doubles and are truncated to qint64.
                    row.stamp = {qint64(map.value("revision").toDouble()), qint64(map.value("updated_ms").toDouble()),
                                 map.value("updated_by").toString()};
                    rows.append(row);
                } catch (const Failure&) {
                    // A row without a name or host cannot be shown; the rest of the copy can.
                }
            }
            written = QFileInfo(file).lastModified();
        }
    }
    // The rows read become the state that later put_rows calls merge into.
    put_all(rows);
    // What was just read needs no writing back.
    dirty_ = false;
    write_timer_.stop();
    emit read_done(profile_row::detached(rows), written);
}
