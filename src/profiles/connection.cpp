#include "profiles/connection.h"

#include "common/failure.h"

#include <QJsonValue>
#include <QUuid>

#include <cmath>
#include <limits>

const QStringList RESOLUTION_CHOICES = {"Fit window", "1920x1080", "1600x900", "1366x768", "1280x720"};

QString new_profile_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

Connection::Connection(QString name_, QString host_)
    : name(std::move(name_)), host(std::move(host_)), id(new_profile_id())
{
}

JsonObject Connection::to_map() const
{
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
void read_text(const QJsonObject& map, const char* key, QString& field)
{
    const auto it = map.find(QLatin1String(key));
    if (it == map.end())
        return;
    const QJsonValue value = it.value();
    if (value.isString())
        field = value.toString();
    else if (value.isDouble())
        field = QString::number(value.toDouble(), 'g', 17);
    else if (value.isBool())
        field = value.toBool() ? "true" : "false";
}

void read_integer(const QJsonObject& map, const char* key, int& field)
{
    const auto it = map.find(QLatin1String(key));
    if (it == map.end())
        return;
    const QJsonValue value = it.value();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Every int the writer can put in the file reads back, the most negative one included.
        if (std::floor(number) == number && number >= double(std::numeric_limits<int>::min())
            && number <= double(std::numeric_limits<int>::max()))
            field = int(number);
    } else if (value.isString()) {
        bool ok = false;
        const int number = value.toString().trimmed().toInt(&ok);
        if (ok)
            field = number;
    }
}

void read_boolean(const QJsonObject& map, const char* key, bool& field)
{
    const auto it = map.find(QLatin1String(key));
    if (it == map.end())
        return;
    const QJsonValue value = it.value();
    if (value.isBool()) {
        field = value.toBool();
    } else if (value.isDouble()) {
        if (value.toDouble() == 0.0 || value.toDouble() == 1.0)
            field = value.toDouble() == 1.0;
    } else if (value.isString()) {
        const QString text = value.toString().trimmed().toLower();
        if (text == "true" || text == "1")
            field = true;
        else if (text == "false" || text == "0")
            field = false;
    }
}

}  // namespace

Connection Connection::from_dict(const QJsonObject& map)
{
    if (!map.contains("name"))
        throw Failure("Profile without a name");
    if (!map.contains("host"))
        throw Failure("Profile without a host");
    Connection c{QString(), QString()};
    read_text(map, "name", c.name);
    read_text(map, "host", c.host);
    read_integer(map, "port", c.port);
    read_text(map, "username", c.username);
    read_text(map, "group", c.group);
    read_text(map, "id", c.id);
    read_boolean(map, "favorite", c.favorite);
    read_text(map, "notes", c.notes);
    read_text(map, "last_used", c.last_used);
    read_text(map, "resolution", c.resolution);
    read_integer(map, "color_depth", c.color_depth);
    read_boolean(map, "clipboard", c.clipboard);
    read_boolean(map, "drives", c.drives);
    read_boolean(map, "printers", c.printers);
    read_boolean(map, "audio", c.audio);
    read_boolean(map, "admin_session", c.admin_session);
    read_boolean(map, "multi_monitor", c.multi_monitor);
    read_text(map, "gateway", c.gateway);
    read_boolean(map, "auto_reconnect", c.auto_reconnect);
    read_text(map, "protocol", c.protocol);
    read_text(map, "ssh_auth", c.ssh_auth);
    read_text(map, "ssh_key_path", c.ssh_key_path);
    read_boolean(map, "ssh_agent", c.ssh_agent);
    return c;
}
