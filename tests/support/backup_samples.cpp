/*
 * Supplies two fixed profiles, the exact JSON a backup of them carries, and a text form of any
 * profile list for comparing lists field by field. The first profile changes every field from its
 * default and uses non-ASCII characters, quotes, tabs and backslashes to test escaping. The second
 * sets only name, host and id, so its part of the plaintext spells out the defaults: port 3389,
 * group "Servers", RDP and so on. Tests pair backup_sample_profiles with backup_sample_plaintext
 * in either direction, and profiles_text shows where two lists differ.
 */
#include "support/backup_samples.h"

ConnectionList backup_sample_profiles()
{
    // The name holds an umlaut, an emoji and double quotes; fromUtf8 reads the source's UTF-8
    // bytes.
    auto first = std::make_shared<Connection>(QString::fromUtf8("Müller 🚀 \"Prod\""), "127.0.0.5");
    first->port = 2222;
    first->username = "admin";
    first->group = QString::fromUtf8("Straße");
    first->id = "3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b";
    first->favorite = true;
    // Newline, tab and backslash must each come out escaped in the JSON.
    first->notes = "line one\nline\ttwo \\ end";
    first->last_used = "2024-05-01T10:20:30.123456+00:00";
    first->resolution = "1920x1080";
    first->color_depth = 16;
    first->clipboard = false;
    first->drives = true;
    first->printers = true;
    first->audio = false;
    first->admin_session = true;
    first->multi_monitor = true;
    first->gateway = "gw.example.test";
    first->auto_reconnect = false;
    first->protocol = "SSH";
    first->ssh_auth = "Private key";
    // The C++ escapes leave single backslashes in the value; the JSON then doubles them.
    first->ssh_key_path = "C:\\keys\\id_ed25519";
    first->ssh_agent = true;

    auto second = std::make_shared<Connection>(QString::fromUtf8("東京"), "127.0.2.7");
    second->id = "00000000-0000-4000-8000-000000000002";
    return {first, second};
}

QByteArray backup_sample_plaintext()
{
    return R"([{"name": "M\u00fcller \ud83d\ude80 \"Prod\"", "host": "127.0.0.5", "port": 2222, )"
           R"("username": "admin", "group": "Stra\u00dfe", "id": "3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b", )"
           R"("favorite": true, "notes": "line one\nline\ttwo \\ end", )"
           R"("last_used": "2024-05-01T10:20:30.123456+00:00", "resolution": "1920x1080", )"
           R"("color_depth": 16, "clipboard": false, "drives": true, "printers": true, "audio": false, )"
           R"("admin_session": true, "multi_monitor": true, "gateway": "gw.example.test", )"
           R"("auto_reconnect": false, "protocol": "SSH", "ssh_auth": "Private key", )"
           R"("ssh_key_path": "C:\\keys\\id_ed25519", "ssh_agent": true}, )"
           R"({"name": "\u6771\u4eac", "host": "127.0.2.7", "port": 3389, "username": "", )"
           R"("group": "Servers", "id": "00000000-0000-4000-8000-000000000002", "favorite": false, )"
           R"("notes": "", "last_used": "", "resolution": "Fit window", "color_depth": 32, )"
           R"("clipboard": true, "drives": false, "printers": false, "audio": true, )"
           R"("admin_session": false, "multi_monitor": false, "gateway": "", "auto_reconnect": true, )"
           R"("protocol": "RDP", "ssh_auth": "Password", "ssh_key_path": "", "ssh_agent": false}])";
}

QByteArray profiles_text(const ConnectionList& profiles)
{
    // One indented JSON text per profile from to_map, each ending with a newline, so a mismatch
    // points to the field that differs.
    QByteArray text;
    for (const ConnectionPtr& c : profiles)
        text += json_text::indented(JsonValue(c->to_map())) + "\n";
    return text;
}
