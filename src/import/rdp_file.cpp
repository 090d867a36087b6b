/*
 * Reads a Remote Desktop connection file into one imported profile plus the sharing and gateway
 * requests the file makes. parse_rdp_file decodes the bytes by their byte-order mark and splits
 * them into lines. take_line sends text settings to take_text (the address to take_address) and
 * integer settings to take_number, all filling one RdpSettings. A line that cannot be read is
 * counted and parsing goes on. When a host was found, profile builds a Connection with sharing and
 * gateway off, and requests gathers what the file asked for, kept only when it asks anything.
 */
#include "import/rdp_file.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace {

// The settings of a connection file that a profile can hold; a later line overrides an earlier.
struct RdpSettings {
    // Empty until a "full address" line names a usable host; if it is still empty at the end, the
    // file counts as one without a server.
    QString host;
    // The port written in the address itself; profile prefers it over server_port.
    std::optional<int> address_port;
    // From "server port"; used only when the address carries no port, and 3389 is used when
    // neither is set.
    std::optional<int> server_port;
    QString username;
    QString domain;
    std::optional<int> width;
    std::optional<int> height;
    int screen_mode = 2;  // full screen when the file does not say
    std::optional<int> color_depth;
    // Each stays empty when the file does not set it, so profile falls back to the Connection's
    // own defaults and requests to false.
    std::optional<bool> clipboard, drives, drive_list, printers, audio, admin_session, multi_monitor,
        auto_reconnect;
    QString gateway;
    // Set by gatewayusagemethod 0 or 4; it drops the gateway name from the requests even when a
    // name is given.
    bool gateway_off = false;
};

// Builds the text two bytes per character from offset from; a trailing odd byte is dropped because
// the loop needs i + 1 in range. For the bytes 41 00 in little-endian order, low is 0x41 and high
// is 0, giving 'A'.
QString utf16_text(const QByteArray& bytes, int from, bool little_endian)
{
    QString text;
    text.reserve((bytes.size() - from) / 2);
    for (int i = from; i + 1 < bytes.size(); i += 2) {
        const auto low = uchar(bytes[little_endian ? i : i + 1]);
        const auto high = uchar(bytes[little_endian ? i + 1 : i]);
        text += QChar(ushort(low | (high << 8)));
    }
    return text;
}

QString decode(const QByteArray& bytes)
{
    // The byte-order mark picks the decoding and is skipped; without one the bytes are read as
    // UTF-8.
    if (bytes.startsWith("\xFF\xFE"))
        return utf16_text(bytes, 2, true);
    if (bytes.startsWith("\xFE\xFF"))
        return utf16_text(bytes, 2, false);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

std::optional<int> port_number(const QString& text)
{
    // At most five digits keeps toInt from overflowing; the range check then rejects 0 and values
    // such as 70000.
    static const QRegularExpression digits("^[0-9]{1,5}$");
    if (!digits.match(text).hasMatch() || text.toInt() < 1 || text.toInt() > 65535)
        return std::nullopt;
    return text.toInt();
}

// "host", "host:port", "[v6 address]:port" or a bare v6 address; false when unusable.
bool take_address(const QString& text, RdpSettings& s)
{
    // An empty address clears any host from an earlier line, so the file has no server unless a
    // later line names one.
    if (text.isEmpty()) {
        s.host.clear();
        return true;
    }
    QString host = text;
    std::optional<int> port;
    // Brackets allow a port after an IPv6 address: "[::1]:3390" gives host "::1" and port 3390,
    // while "[::1]" alone keeps no port.
    if (text.startsWith('[')) {
        const int close = text.indexOf(']');
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':') || !(port = port_number(rest.mid(1))))
                return false;
        }
    } else if (text.count(':') == 1) {
        host = text.section(':', 0, 0);
        if (!(port = port_number(text.section(':', 1))))
            return false;
    }
    if (!is_importable_host(host))
        return false;
    s.host = host;
    // Assigned even when empty, so a later address without a port drops the port of an earlier
    // one.
    s.address_port = port;
    return true;
}

bool take_text(const QString& key, const QString& value, RdpSettings& s)
{
    // The address is checked by take_address alone, not by is_plain_text.
    if (key == "full address")
        return take_address(value, s);
    if (!is_plain_text(value))
        return false;
    if (key == "username")
        s.username = value;
    else if (key == "domain")
        s.domain = value;
    else if (key == "drivestoredirect")
        s.drive_list = !value.isEmpty();
    else if (key == "gatewayhostname") {
        // An empty gateway name is accepted and clears an earlier one.
        if (!value.isEmpty() && !is_importable_host(value))
            return false;
        s.gateway = value;
    }
    return true;
}

bool take_number(const QString& key, int value, RdpSettings& s)
{
    // Pointers to members let each on/off key set its field in one place; any non-zero value means
    // on.
    static const QHash<QString, std::optional<bool> RdpSettings::*> switches{
        {"redirectclipboard", &RdpSettings::clipboard},
        {"redirectdrives", &RdpSettings::drives},
        {"redirectprinters", &RdpSettings::printers},
        {"administrative session", &RdpSettings::admin_session},
        {"use multimon", &RdpSettings::multi_monitor},
        {"autoreconnection enabled", &RdpSettings::auto_reconnect},
    };
    if (const auto field = switches.value(key))
        s.*field = value != 0;
    else if (key == "server port") {
        // The number goes back through port_number so the same 1 to 65535 range holds as for an
        // address port; a failure also leaves server_port empty.
        if (!(s.server_port = port_number(QString::number(value))))
            return false;
    } else if (key == "desktopwidth")
        s.width = value;
    else if (key == "desktopheight")
        s.height = value;
    else if (key == "screen mode id") {
        // Any other mode makes the line unreadable and leaves the earlier mode in place.
        if (value != 1 && value != 2)
            return false;
        s.screen_mode = value;
    } else if (key == "session bpp") {
        // The editor offers 32, 24 and 16 bits; the older 15- and 8-bit modes become 16.
        static const QHash<int, int> depths{{32, 32}, {24, 24}, {16, 16}, {15, 16}, {8, 16}};
        // For example, 15 maps to 16, while 12 is not in the table and the line counts as
        // unreadable.
        if (!depths.contains(value))
            return false;
        s.color_depth = depths.value(value);
    } else if (key == "audiomode") {
        // 0 plays on this computer, 1 on the remote one, 2 nowhere.
        if (value < 0 || value > 2)
            return false;
        // Only mode 0 turns audio on; modes 1 and 2 both leave it off in the profile.
        s.audio = value == 0;
    } else if (key == "gatewayusagemethod") {
        if (value < 0 || value > 4)
            return false;
        s.gateway_off = value == 0 || value == 4;  // both mean "do not use a gateway"
    }
    return true;
}

// One "name:type:value" line; false when it cannot be read.
bool take_line(const QString& line, RdpSettings& s)
{
    // The key cannot hold a colon but the value can, so "full address:s:host:3390" splits only at
    // its first two colons.
    static const QRegularExpression shape("^([^:]+):([sib]):(.*)$",
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch parts = shape.match(line);
    if (!parts.hasMatch())
        return false;
    const QString key = parts.captured(1).trimmed().toLower();
    const QString type = parts.captured(2).toLower();
    const QString value = parts.captured(3).trimmed();
    static const QSet<QString> text_keys{"full address", "username", "domain", "drivestoredirect",
                                         "gatewayhostname"};
    // A known text key given with another type is unreadable, not ignored.
    if (text_keys.contains(key))
        return type == "s" && take_text(key, value, s);
    if (type != "i")
        return true;  // binary and other text settings mean nothing to a profile
    bool ok = false;
    // A value that is not an integer makes the line unreadable, even for keys that take_number
    // would ignore.
    const int number = value.toInt(&ok);
    return ok && take_number(key, number, s);
}

// The file's desktop size when the editor offers it; otherwise the session fits the window.
QString resolution(const RdpSettings& s)
{
    // Full screen, or a missing width or height, gives the first choice; so does a size that is
    // not among RESOLUTION_CHOICES.
    if (s.screen_mode != 1 || !s.width || !s.height)
        return RESOLUTION_CHOICES.first();
    const QString size = QString("%1x%2").arg(*s.width).arg(*s.height);
    return RESOLUTION_CHOICES.contains(size) ? size : RESOLUTION_CHOICES.first();
}

Connection profile(const RdpSettings& s, const QString& name)
{
    // A name that is blank or not plain text gives way to the host.
    Connection c(is_plain_text(name) && !name.trimmed().isEmpty() ? name.trimmed() : s.host, s.host);
    c.group = IMPORT_GROUP;
    c.protocol = "RDP";
    // For example, an address "host:3390" with "server port:i:4000" gives 3390; with neither set
    // the port is 3389.
    c.port = s.address_port.value_or(s.server_port.value_or(3389));
    c.username = s.username;
    const bool names_domain = s.username.contains('\\') || s.username.contains('@');
    if (!s.domain.isEmpty() && !s.username.isEmpty() && !names_domain)
        c.username = s.domain + '\\' + s.username;
    c.resolution = resolution(s);
    // Fields the file leaves unset keep the Connection's defaults.
    c.color_depth = s.color_depth.value_or(c.color_depth);
    // Sharing and the gateway wait for the user's word (RdpFileRequests).
    c.clipboard = false;
    c.drives = false;
    c.printers = false;
    c.gateway.clear();
    c.audio = s.audio.value_or(c.audio);
    c.admin_session = s.admin_session.value_or(c.admin_session);
    c.multi_monitor = s.multi_monitor.value_or(c.multi_monitor);
    c.auto_reconnect = s.auto_reconnect.value_or(c.auto_reconnect);
    return c;
}

RdpFileRequests requests(const RdpSettings& s, const QString& file_name, const Connection& c)
{
    RdpFileRequests asked;
    asked.file_name = file_name;
    asked.profile_id = c.id;
    // Either redirectdrives or a non-empty drivestoredirect asks for drives.
    asked.drives = s.drives.value_or(false) || s.drive_list.value_or(false);
    asked.printers = s.printers.value_or(false);
    asked.clipboard = s.clipboard.value_or(false);
    asked.gateway = s.gateway_off ? QString() : s.gateway;
    return asked;
}

}  // namespace

ImportedServers parse_rdp_file(const QByteArray& bytes, const QString& name,
                               const QString& file_name)
{
    ImportedServers result;
    RdpSettings settings;
    // Trimming each line also removes the carriage return of Windows line ends.
    for (const QString& raw : decode(bytes).split('\n')) {
        const QString line = raw.trimmed();
        // Blank lines are skipped without counting; each other line that take_line rejects counts
        // once.
        if (!line.isEmpty() && !take_line(line, settings))
            ++result.unreadable_lines;
    }
    // No profile and no requests are made without a host, whatever else the file set.
    if (settings.host.isEmpty()) {
        result.files_without_server = 1;
        return result;
    }
    result.profiles.push_back(profile(settings, name));
    const RdpFileRequests asked =
        requests(settings, file_name.isEmpty() ? name : file_name, result.profiles.back());
    if (asked.asks_anything())
        result.rdp_requests.push_back(asked);
    return result;
}

ImportedServers read_rdp_file(const QString& path)
{
    const QFileInfo file(path);
    // completeBaseName drops only the last suffix, so "office.rdp" names the profile "office"
    // while the requests keep "office.rdp".
    return parse_rdp_file(read_import_file(path), file.completeBaseName(), file.fileName());
}
