/*
 * Converts profiles to and from rows of the shared list. columns() builds the shared fields once,
 * from a default profile's map form without the personal fields, and column lists, row reading and
 * JSON writing all follow its order. full_map gives every profile the same fields at the same
 * places, so merged() and differences() can walk their maps by index. A query's rows carry a
 * revision stamp and a deletion flag behind the field columns, in the order select_list writes
 * them.
 */
#include "profiles/profile_row.h"

#include <QByteArrayList>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace profile_row {

const QStringList PERSONAL_FIELDS = {"favorite", "last_used"};

namespace {

enum class Type { Text, Integer, Boolean, List };

// The lists of a profile, which its map form holds only when they are set; a row has them
// always, as JSON arrays, empty when unset.
const QStringList LIST_FIELDS = {"jump_hosts", "tunnels"};

// The map form with every list, in LIST_FIELDS order behind the other fields: two profiles'
// maps then have the same fields at the same places.
JsonObject full_map(const Connection& profile)
{
    JsonObject map = profile.to_map();
    // The count assumes that to_map puts the lists it holds behind every other field, so lists_at
    // is where they begin. For example, 20 fields with only "tunnels" set give lists_at 19.
    const std::size_t lists_at = map.size() - std::size_t(std::count_if(map.begin(), map.end(), [](const auto& m) {
                                                            return LIST_FIELDS.contains(m.first);
                                                        }));
    JsonObject full(map.begin(), map.begin() + std::ptrdiff_t(lists_at));
    // Each list goes in LIST_FIELDS order, an absent one as an empty array, so every profile's
    // full map has the same length and layout.
    for (const QString& list : LIST_FIELDS) {
        const auto found = std::find_if(map.begin() + std::ptrdiff_t(lists_at), map.end(),
                                        [&](const auto& m) { return m.first == list; });
        full.emplace_back(list, found == map.end() ? JsonValue(JsonArray()) : found->second);
    }
    return full;
}

struct Column {
    QString field;
    Type type;
    // The field's number for Connection::set_member.
    int member;
};

// The shared fields with their types, taken from the map form of a default profile.
const QList<Column>& columns()
{
    // Built once, on first use, from a profile with an empty name and host. Its full map holds
    // each list as an empty array, which types it List; a bool gives Boolean, an integer Integer,
    // and anything else Text.
    static const QList<Column> list = [] {
        QList<Column> made;
        for (const auto& [key, value] : full_map(Connection(QString(), QString()))) {
            if (PERSONAL_FIELDS.contains(key))
                continue;
            made.append({key,
                         value.is_bool()      ? Type::Boolean
                         : value.is_integer() ? Type::Integer
                         : value.is_array()   ? Type::List
                                              : Type::Text,
                         Connection::member_index(key.toStdString())});
        }
        return made;
    }();
    return list;
}

QByteArray quoted(const QString& name) { return '"' + name.toUtf8() + '"'; }

JsonObject shared_map(const Connection& profile)
{
    JsonObject map;
    for (auto& member : full_map(profile)) {
        if (!PERSONAL_FIELDS.contains(member.first))
            map.push_back(std::move(member));
    }
    return map;
}

// Values are compared by this text, and differences() shows it. A boolean gives yes or no, an
// integer its digits, a list one-line JSON and a string itself; any other kind gives an empty
// text.
QString value_text(const JsonValue& value)
{
    if (value.is_bool())
        return value.to_bool() ? "yes" : "no";
    if (value.is_integer())
        return QString::number(value.to_integer());
    if (value.is_array())
        return QString::fromUtf8(json_text::one_line(value));
    return value.is_string() ? value.to_string() : QString();
}

}  // namespace

const QStringList& shared_fields()
{
    static const QStringList names = [] {
        QStringList made;
        for (const Column& column : columns())
            made.append(column.field);
        return made;
    }();
    return names;
}

// For example, with_id false and prefix "p." give each column as p."field", joined by ", ", with
// the "id" column skipped.
QByteArray column_list(bool with_id, const QByteArray& prefix)
{
    QByteArrayList names;
    for (const Column& column : columns()) {
        if (with_id || column.field != "id")
            names.append(prefix + quoted(column.field));
    }
    return names.join(", ");
}

QByteArray select_list(const QByteArray& alias)
{
    const QByteArray a = alias + '.';
    // This order must match read_rows: the field columns, then revision, updated_at as whole
    // milliseconds since the epoch, updated_by and deleted. With alias "p" the tail reads
    // p.revision, (extract(epoch FROM p.updated_at) * 1000)::bigint, p.updated_by, p.deleted.
    return column_list(true, a) + ", " + a + "revision, (extract(epoch FROM " + a
           + "updated_at) * 1000)::bigint, " + a + "updated_by, " + a + "deleted";
}

Rows read_rows(const PgRows& rows, int first_column)
{
    const QList<Column>& shared = columns();
    const int stamp_at = first_column + shared.size();
    Rows read;
    read.reserve(rows.size());
    // Each value goes straight to its field, as from_dict would set it from the row's map: tens of
    // thousands of rows are read at a start, and a map per row would cost most of that time.
    ProfileValue value;
    for (int r = 0; r < rows.size(); ++r) {
        Connection profile = Connection::empty_record();
        bool id_read = false;
        for (int c = 0; c < shared.size(); ++c) {
            const QByteArray text = rows.view(r, first_column + c);
            switch (shared[c].type) {
            case Type::Boolean:
                value.kind = ProfileValue::Kind::boolean;
                // Booleans come in PostgreSQL's text form, so anything but "t" reads as false.
                value.boolean = text == "t";
                break;
            case Type::Integer:
                value.kind = ProfileValue::Kind::number;
                value.number = text.toInt();
                break;
            case Type::Text:
                value.kind = ProfileValue::Kind::text;
                value.text = QString::fromUtf8(text);
                break;
            case Type::List:
                value.kind = ProfileValue::Kind::array;
                // An empty list skips the JSON parser; text that is not a JSON array gives an
                // empty array.
                value.array = text == "[]" ? QJsonArray() : QJsonDocument::fromJson(text).array();
                break;
            }
            id_read |= profile.set_member(shared[c].member, value);
        }
        // Name and host count as present because every row carries all the field columns.
        profile.finish_record(true, true, id_read);
        Row row;
        row.profile = std::make_shared<Connection>(std::move(profile));
        row.stamp = {rows.number(r, stamp_at), rows.number(r, stamp_at + 1), rows.text(r, stamp_at + 2)};
        row.deleted = rows.view(r, stamp_at + 3) == "t";
        read.append(row);
    }
    return read;
}

Rows detached(const Rows& rows)
{
    // Copying the list alone would share each record, so each row gets a new Connection that no
    // other row points at.
    Rows copies = rows;
    for (Row& row : copies)
        row.profile = std::make_shared<Connection>(*row.profile);
    return copies;
}

ConnectionList profiles_of(const Rows& rows)
{
    ConnectionList profiles;
    profiles.reserve(rows.size());
    for (const Row& row : rows)
        profiles.append(row.profile);
    return profiles;
}

QHash<QString, Stamp> stamps_of(const Rows& rows)
{
    QHash<QString, Stamp> stamps;
    stamps.reserve(rows.size());
    for (const Row& row : rows)
        stamps.insert(row.profile->id, row.stamp);
    return stamps;
}

QHash<QString, int> positions_of(const ConnectionList& profiles)
{
    QHash<QString, int> positions;
    positions.reserve(profiles.size());
    // Walking backwards means the first place of a repeated id is inserted last and wins: ids a,
    // b, a give a at 0.
    for (int i = profiles.size() - 1; i >= 0; --i)
        positions.insert(profiles[i]->id, i);
    return positions;
}

QByteArray row_json(const Connection& profile) { return json_text::one_line(shared_map(profile)); }

QByteArray rows_json(const ConnectionList& profiles)
{
    JsonArray array;
    array.reserve(std::size_t(profiles.size()));
    for (const ConnectionPtr& profile : profiles)
        array.emplace_back(shared_map(*profile));
    return json_text::one_line(JsonValue(std::move(array)));
}

Connection merged(const Connection& base, const Connection& theirs, const Connection& mine)
{
    // The three full maps have the same fields in the same places, so index i names one field in
    // each.
    const JsonObject from = full_map(base);
    const JsonObject now = full_map(mine);
    JsonObject result = full_map(theirs);
    for (std::size_t i = 0; i < result.size(); ++i) {
        const bool personal = PERSONAL_FIELDS.contains(result[i].first);
        // A shared field takes the user's value only when the user changed it from base. With base
        // host "a", theirs "b" and mine "a" the result keeps "b"; mine "c" gives "c".
        if (personal || value_text(from[i].second) != value_text(now[i].second))
            result[i].second = now[i].second;
    }
    return Connection::from_dict(QJsonDocument::fromJson(json_text::one_line(result)).object());
}

bool same_shared_fields(const Connection& a, const Connection& b) { return differences(a, b).isEmpty(); }

QList<Difference> differences(const Connection& theirs, const Connection& mine)
{
    const JsonObject left = shared_map(theirs);
    const JsonObject right = shared_map(mine);
    QList<Difference> found;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const QString a = value_text(left[i].second);
        const QString b = value_text(right[i].second);
        if (a != b)
            found.append({left[i].first, a, b});
    }
    return found;
}

}  // namespace profile_row
