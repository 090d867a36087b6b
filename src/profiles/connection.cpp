/*
 * Defines the connection profile record and its conversion to and from JSON objects. to_map writes
 * each field under a fixed key. from_dict starts from a shared default record and walks the
 * MEMBERS table, where each key names one text, integer or boolean field. Values pass through
 * ProfileValue, so a wrongly typed value is converted when its meaning is clear and ignored
 * otherwise. member_index and set_member expose the same table by index. They leave the name, host
 * and id rules to finish_record, which has to run after the last member is set.
 */
#include "profiles/connection.h"

#include "common/failure.h"

#include <QJsonValue>
#include <QUuid>

#include <cmath>
#include <limits>
#include <iterator>

const QStringList RESOLUTION_CHOICES = {"Fit window", "1920x1080", "1600x900", "1366x768", "1280x720"};

// Each call gives a new random UUID as text without braces.
QString new_profile_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A record made here gets a fresh id at once, unlike the default record that empty_record copies.
Connection::Connection(QString name_, QString host_)
    : name(std::move(name_)), host(std::move(host_)), id(new_profile_id())
{
}

JsonObject Connection::to_map() const
{
    // The keys match the MEMBERS table below, so a written record reads back field by field.
    return {
        {"name", name},
        {"host", host},
        {"port", port},
        {"username", username},
        {"group", group},
        {"id", id},
        {"favorite", favorite},
        {"notes", notes},
        {"last_used", last_used},
        {"resolution", resolution},
        {"color_depth", color_depth},
        {"clipboard", clipboard},
        {"drives", drives},
        {"printers", printers},
        {"audio", audio},
        {"admin_session", admin_session},
        {"multi_monitor", multi_monitor},
        {"gateway", gateway},
        {"auto_reconnect", auto_reconnect},
        {"protocol", protocol},
        {"ssh_auth", ssh_auth},
        {"ssh_key_path", ssh_key_path},
        {"ssh_agent", ssh_agent},
    };
}

namespace {

// Files edited by hand or by other tools may carry a value of the wrong JSON type. The profile
// is kept; only a value that means one thing is converted.
bool read_text(const ProfileValue& value, QString& field)
{
    // Any kind other than text, number or boolean leaves the field untouched and reports false.
    if (value.kind == ProfileValue::Kind::other)
        return false;
    if (value.kind == ProfileValue::Kind::text)
        field = value.text;
    else if (value.kind == ProfileValue::Kind::number)
        field = QString::number(value.number, 'g', 17);
    else
        field = value.boolean ? "true" : "false";
    return true;
}

void read_integer(const ProfileValue& value, int& field)
{
    if (value.kind == ProfileValue::Kind::number) {
        // A fractional or out-of-range number, such as 2.5 or 3e9, leaves the field as it was.
        const double number = value.number;
        // Every int the writer can put in the file reads back, the most negative one included.
        if (std::floor(number) == number && number >= double(std::numeric_limits<int>::min())
            && number <= double(std::numeric_limits<int>::max()))
            field = int(number);
    } else if (value.kind == ProfileValue::Kind::text) {
        bool ok = false;
        // Text such as " 3389 " is trimmed and parsed; text that is not a number leaves the field
        // unchanged.
        const int number = value.text.trimmed().toInt(&ok);
        if (ok)
            field = number;
    }
}

void read_boolean(const ProfileValue& value, bool& field)
{
    if (value.kind == ProfileValue::Kind::boolean) {
        field = value.boolean;
    } else if (value.kind == ProfileValue::Kind::number) {
        // Only 0 and 1 are accepted; 2 or 0.5 leave the field unchanged.
        if (value.number == 0.0 || value.number == 1.0)
            field = value.number == 1.0;
    } else if (value.kind == ProfileValue::Kind::text) {
        const QString text = value.text.trimmed().toLower();
        // Matching ignores case and surrounding space, so " TRUE " counts as true.
        if (text == "true" || text == "1")
            field = true;
        else if (text == "false" || text == "0")
            field = false;
    }
}

// Every member of the file's form, in the order the file writes them, and the field it sets.
struct Member {
    std::string_view key;
    // Exactly one of the three pointers is set for each entry, and it decides which reader set
    // uses.
    QString Connection::*text = nullptr;
    int Connection::*integer = nullptr;
    bool Connection::*boolean = nullptr;
};

// The order matches to_map and MEMBER_COUNT; member_index returns positions in this array.
const Member MEMBERS[] = {
    {"name", &Connection::name},
    {"host", &Connection::host},
    {"port", nullptr, &Connection::port},
    {"username", &Connection::username},
    {"group", &Connection::group},
    {"id", &Connection::id},
    {"favorite", nullptr, nullptr, &Connection::favorite},
    {"notes", &Connection::notes},
    {"last_used", &Connection::last_used},
    {"resolution", &Connection::resolution},
    {"color_depth", nullptr, &Connection::color_depth},
    {"clipboard", nullptr, nullptr, &Connection::clipboard},
    {"drives", nullptr, nullptr, &Connection::drives},
    {"printers", nullptr, nullptr, &Connection::printers},
    {"audio", nullptr, nullptr, &Connection::audio},
    {"admin_session", nullptr, nullptr, &Connection::admin_session},
    {"multi_monitor", nullptr, nullptr, &Connection::multi_monitor},
    {"gateway", &Connection::gateway},
    {"auto_reconnect", nullptr, nullptr, &Connection::auto_reconnect},
    {"protocol", &Connection::protocol},
    {"ssh_auth", &Connection::ssh_auth},
    {"ssh_key_path", &Connection::ssh_key_path},
    {"ssh_agent", nullptr, nullptr, &Connection::ssh_agent},
};

// True when the value was taken as the record's id.
bool set(Connection& c, const Member& member, const ProfileValue& value)
{
    // Only a text member can be the id, so only this branch can return true. An id written as a
    // number also counts, because read_text converts it.
    if (member.text)
        return read_text(value, c.*member.text) && member.text == &Connection::id;
    if (member.integer)
        read_integer(value, c.*member.integer);
    else
        read_boolean(value, c.*member.boolean);
    return false;
}

ProfileValue value_of(const QJsonValue& value)
{
    ProfileValue converted;
    // A JSON integer is a double here too; null, arrays and objects keep the default kind.
    if (value.isString()) {
        converted.kind = ProfileValue::Kind::text;
        converted.text = value.toString();
    } else if (value.isDouble()) {
        converted.kind = ProfileValue::Kind::number;
        converted.number = value.toDouble();
    } else if (value.isBool()) {
        converted.kind = ProfileValue::Kind::boolean;
        converted.boolean = value.toBool();
    }
    return converted;
}

}  // namespace

Connection Connection::from_dict(const QJsonObject& map)
{
    // Starting from the defaults lets absent or unreadable members keep their default values.
    Connection c = empty_record();
    bool id_read = false;
    for (const Member& member : MEMBERS) {
        // QLatin1String is given the length explicitly, because string_view data need not end in a
        // null.
        const auto it = map.find(QLatin1String(member.key.data(), int(member.key.size())));
        if (it != map.end())
            id_read |= set(c, member, value_of(it.value()));
    }
    // The name and host keys only need to be present; a wrongly typed value still passes the check
    // and leaves the default text in place.
    c.finish_record(map.contains("name"), map.contains("host"), id_read);
    return c;
}

Connection Connection::empty_record()
{
    // Copied, so that the default texts are shared by every record instead of made for each.
    static const Connection defaults{WithoutId{}};
    return defaults;
}

int Connection::member_index(std::string_view key)
{
    // Ties the table's length to MEMBER_COUNT at compile time.
    static_assert(std::size(MEMBERS) == MEMBER_COUNT);
    // A linear search over the keys; an unknown key gives -1.
    for (int i = 0; i < MEMBER_COUNT; ++i) {
        if (MEMBERS[i].key == key)
            return i;
    }
    return -1;
}

// index must come from a successful member_index, since there is no range check here.
bool Connection::set_member(int index, const ProfileValue& value) { return set(*this, MEMBERS[index], value); }

void Connection::finish_record(bool has_name, bool has_host, bool id_read)
{
    // The name is checked before the host, so a record missing both reports the name.
    if (!has_name)
        throw Failure("Profile without a name");
    if (!has_host)
        throw Failure("Profile without a host");
    // An entry that brings no id gets a fresh one, as a new profile does.
    if (!id_read)
        id = new_profile_id();
}
