#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>

struct rdp_settings;

namespace platform::linux_backend {

// What a connection is made with, gathered from the control's properties.
struct RdpOptions {
    QString server;
    int port = 3389;
    QString username;
    QString domain;
    QString password;
    int desktop_width = 1024;
    int desktop_height = 768;
    int color_depth = 32;
    bool smart_sizing = false;
    bool nla = true;
    bool admin_session = false;
    bool clipboard = false;
    // 0 plays on this machine, 1 plays nowhere, 2 leaves the sound on the server.
    int audio_mode = 0;
    // Whether this machine has a sound system; without one, mode 0 plays nowhere. FreeRDP
    // would otherwise try every sound library in turn, and some print their failures.
    bool local_sound = false;
    bool drives = false;    // the user's home folder, shown to the server as "home"
    bool printers = false;  // this system's printers, through CUPS
    QString gateway_host;
    int gateway_port = 443;
    int gateway_usage = 0;  // as the control numbers it: 0 never, 1 always, 2 detect, ...
    uint32_t keyboard_layout = 0x409;  // the Windows layout id the server maps scan codes with
};

// Whether the control has a property of this name; names are compared without case, as the
// ActiveX control's are.
bool is_rdp_property(const QString& name);

// The options the properties give, keyed by lower-case name; a value of the wrong kind or out
// of range keeps the default. "DOMAIN\user" is split into domain and user.
RdpOptions rdp_options(const QVariantMap& properties);

// Writes the options into FreeRDP's settings, with what every connection of this product
// uses: TLS or NLA only, certificates judged by the caller, no automatic reconnect of FreeRDP's
// own, software drawing into 32-bit pixels. False when FreeRDP refuses a value.
bool apply_rdp_options(rdp_settings* settings, const RdpOptions& options);

}  // namespace platform::linux_backend
