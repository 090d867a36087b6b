#pragma once

#include "common/json_text.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>

// One server profile. Records are shared: the list rows and an open session view hold the very
// record the profile list holds, so a change through one of them reaches the next save.
struct Connection {
    Connection(QString name, QString host);

    QString name;
    QString host;
    int port = 3389;
    QString username;
    QString group = "Servers";
    QString id;
    bool favorite = false;
    QString notes;
    QString last_used;
    QString resolution = "Fit window";
    int color_depth = 32;
    bool clipboard = true;
    bool drives = false;
    bool printers = false;
    bool audio = true;
    bool admin_session = false;
    bool multi_monitor = false;
    QString gateway;
    bool auto_reconnect = true;
    QString protocol = "RDP";
    QString ssh_auth = "Password";
    QString ssh_key_path;
    bool ssh_agent = false;

    // All 23 fields by name, in declaration order.
    JsonObject to_map() const;

    // A record from a map: known keys set their field, other keys are ignored, missing fields
    // take their defaults. Throws Failure when "name" or "host" is missing. A value of the wrong
    // type is converted where that is unambiguous and otherwise gives the field's default.
    static Connection from_dict(const QJsonObject& map);
};

using ConnectionPtr = std::shared_ptr<Connection>;
Q_DECLARE_METATYPE(ConnectionPtr)

// A fresh random version 4 UUID, 36 characters, lower case.
QString new_profile_id();

// The `resolution` values the editor offers, the first being the default.
extern const QStringList RESOLUTION_CHOICES;
