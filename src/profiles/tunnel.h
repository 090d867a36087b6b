#pragma once

#include "common/json_text.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A forwarded port of an SSH session, as OpenSSH's -L, -R and -D make them: a local listener
// whose connections reach target through the server (local), a listener on the server whose
// connections reach target from this machine (remote), or a local SOCKS5 listener whose
// clients name the target themselves (dynamic).
struct Tunnel {
    enum class Kind { local, remote, dynamic };

    Kind kind = Kind::local;
    bool enabled = true;
    // Empty for the loopback address: 127.0.0.1 here, the server's own for a remote tunnel.
    QString listen_host;
    int listen_port = 0;
    // Empty and 0 for a dynamic tunnel.
    QString target_host;
    int target_port = 0;

    bool operator==(const Tunnel& other) const;
    bool operator!=(const Tunnel& other) const { return !(*this == other); }

    // {"kind", "enabled", "listen_host", "listen_port", "target_host", "target_port"}, in
    // this order; kind is "local", "remote" or "dynamic".
    JsonObject to_map() const;
    // Nothing when the map names no known kind; other values of the wrong type keep defaults.
    static std::optional<Tunnel> from_map(const QJsonObject& map);
};

using TunnelList = QList<Tunnel>;

// "local", "remote", "dynamic".
QString tunnel_kind_name(Tunnel::Kind kind);

// The address a listener binds: listen_host, or the loopback address when it is empty.
QString tunnel_listen_address(const Tunnel& tunnel);

// True when the listener takes connections from other machines too, so the user is warned.
bool listens_beyond_loopback(const Tunnel& tunnel);

// A host and port as the user writes them: "host:port", "[v6 address]:port", or for a listener
// "port" alone; the port is 1 to 65535.
struct HostPort {
    QString host;
    int port = 0;
};
std::optional<HostPort> parse_host_port(const QString& text, bool host_required);
// "host:port" with a v6 address in brackets; the port alone when host is empty.
QString host_port_text(const QString& host, int port);

// The tunnel in the form OpenSSH's command line takes it, which users know: "-L 8080:db:5432",
// "-R 0.0.0.0:9000:localhost:80", "-D 1080".
QString tunnel_text(const Tunnel& tunnel);

// The faults that keep a tunnel from being opened, or an empty text when there is none.
QString tunnel_fault(const Tunnel& tunnel);
