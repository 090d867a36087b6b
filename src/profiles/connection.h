#pragma once

#include "common/json_text.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>
#include <string_view>

// One value of a profile entry as a JSON reader found it, before it is converted to its field.
struct ProfileValue {
    enum class Kind { text, number, boolean, other };
    Kind kind = Kind::other;
    QString text;
    double number = 0;
    bool boolean = false;
};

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

    // The same conversion, one member at a time, for readers that walk an entry themselves:
    // start with an empty record, set each member by its number (true when the value became
    // the id) and finish, which throws Failure as from_dict does and gives an entry that
    // brought no id a fresh one.
    static constexpr int MEMBER_COUNT = 23;
    static constexpr int NAME_MEMBER = 0;
    static constexpr int HOST_MEMBER = 1;
    // The member's number, 0 to MEMBER_COUNT - 1 in to_map's order, or -1 for an unknown key.
    static int member_index(std::string_view key);
    static Connection empty_record();
    bool set_member(int index, const ProfileValue& value);
    void finish_record(bool has_name, bool has_host, bool id_read);

private:
    // A record without the fresh id that every new profile gets: a file entry brings its own.
    struct WithoutId {};
    explicit Connection(WithoutId) {}
};

using ConnectionPtr = std::shared_ptr<Connection>;
Q_DECLARE_METATYPE(ConnectionPtr)

// A fresh random version 4 UUID, 36 characters, lower case.
QString new_profile_id();

// The `resolution` values the editor offers, the first being the default.
extern const QStringList RESOLUTION_CHOICES;
