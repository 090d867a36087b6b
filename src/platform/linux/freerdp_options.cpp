/*
 * Translates the control's property map into RdpOptions, then writes those into FreeRDP settings.
 * rdp_options reads each known property with a type and range check, and a missing, mistyped or
 * out-of-range value keeps its default. apply_rdp_options writes the result, plus fixed security,
 * drawing and reconnect choices, into rdp_settings. The map must be keyed by the lower-case names
 * listed here.
 */
#include "platform/linux/freerdp_options.h"

#include <freerdp/client/cmdline.h>
#include <freerdp/settings.h>

#include <QSet>

namespace platform::linux_backend {
namespace {

const QSet<QString>& property_names()
{
    // All lower-case; is_rdp_property lowers its argument before looking it up here.
    static const QSet<QString> names = {
        "server", "username", "domain", "desktopwidth", "desktopheight", "colordepth",
        "usemultimon", "rdpport", "enablecredsspsupport", "smartsizing", "cleartextpassword",
        "redirectclipboard", "redirectdrives", "redirectprinters", "audioredirectionmode",
        "connecttoadministerserver", "gatewayhostname", "gatewayusagemethod",
    };
    return names;
}

// Anything that is not a number, or lies outside [low, high], gives the fallback: rdpport "abc"
// and 70000 both yield 3389.
int whole(const QVariantMap& properties, const char* name, int fallback, int low, int high)
{
    bool ok = false;
    const int value = properties.value(name).toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

bool flag(const QVariantMap& properties, const char* name, bool fallback)
{
    const QVariant value = properties.value(name);
    if (!value.isValid())
        return fallback;
    // A Bool is read as such. Anything else is true when its integer value is nonzero, so 1 is
    // true and text that is not an integer is false.
    return value.type() == QVariant::Bool ? value.toBool() : value.toInt() != 0;
}

// "host", "host:port" or "[v6 address]:port".
void split_gateway(const QString& text, RdpOptions& options)
{
    QString host = text.trimmed();
    int port = 443;
    // Bracketed form: the host is the text between the brackets, and a port may follow "]:".
    if (host.startsWith('[') && host.contains(']')) {
        const int close = host.indexOf(']');
        const QString rest = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (rest.startsWith(':'))
            port = rest.mid(1).toInt();
    } else if (host.count(':') == 1) {
        port = host.section(':', 1).toInt();
        host = host.section(':', 0, 0);
    }
    options.gateway_host = host;
    // A port of 0, or one that is negative, above 65535 or unparsable, falls back to 443; for
    // example, "gw:0" gives gw on 443.
    options.gateway_port = port > 0 && port < 65536 ? port : 443;
}

bool set_text(rdp_settings* settings, size_t id, const QString& text)
{
    return freerdp_settings_set_string(settings, id, text.toUtf8().constData());
}

}  // namespace

bool is_rdp_property(const QString& name) { return property_names().contains(name.toLower()); }

RdpOptions rdp_options(const QVariantMap& properties)
{
    RdpOptions options;
    options.server = properties.value("server").toString().trimmed();
    options.port = whole(properties, "rdpport", 3389, 1, 65535);
    const QString user = properties.value("username").toString();
    options.domain = properties.value("domain").toString();
    if (user.contains('\\')) {
        options.domain = user.section('\\', 0, 0);
        options.username = user.section('\\', 1);
    } else {
        options.username = user;
    }
    options.password = properties.value("cleartextpassword").toString();
    options.desktop_width = whole(properties, "desktopwidth", 1024, 200, 8192);
    options.desktop_height = whole(properties, "desktopheight", 768, 200, 8192);
    // The range is checked first, then the set of depths: 12 passes the range but is no valid
    // depth, so it becomes 32.
    const int depth = whole(properties, "colordepth", 32, 8, 32);
    options.color_depth = QSet<int>{8, 15, 16, 24, 32}.contains(depth) ? depth : 32;
    options.smart_sizing = flag(properties, "smartsizing", false);
    options.nla = flag(properties, "enablecredsspsupport", true);
    options.admin_session = flag(properties, "connecttoadministerserver", false);
    options.clipboard = flag(properties, "redirectclipboard", false);
    options.audio_mode = whole(properties, "audioredirectionmode", 0, 0, 2);
    options.drives = flag(properties, "redirectdrives", false);
    options.printers = flag(properties, "redirectprinters", false);
    const QString gateway = properties.value("gatewayhostname").toString();
    // The usage method is read only when a gateway is named; otherwise it stays 0.
    if (!gateway.trimmed().isEmpty()) {
        split_gateway(gateway, options);
        options.gateway_usage = whole(properties, "gatewayusagemethod", 0, 0, 4);
    }
    return options;
}

bool apply_rdp_options(rdp_settings* s, const RdpOptions& o)
{
    // The && chain stops at the first value FreeRDP refuses, leaving the later ones unset, and the
    // result then reports failure.
    bool ok = set_text(s, FreeRDP_ServerHostname, o.server) &&
              freerdp_settings_set_uint32(s, FreeRDP_ServerPort, uint32_t(o.port)) &&
              set_text(s, FreeRDP_Username, o.username) &&
              set_text(s, FreeRDP_Password, o.password) &&
              freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, uint32_t(o.desktop_width)) &&
              freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, uint32_t(o.desktop_height)) &&
              freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, uint32_t(o.color_depth)) &&
              freerdp_settings_set_uint32(s, FreeRDP_KeyboardLayout, o.keyboard_layout);
    // An empty domain leaves FreeRDP's own value alone. Below, local playback is asked for only in
    // mode 0 with a sound system present, and mode 2 asks the server to keep the sound.
    if (!o.domain.isEmpty())
        ok = ok && set_text(s, FreeRDP_Domain, o.domain);
    // Standard RDP security cannot prove who the server is; only TLS and NLA are offered.
    ok = ok && freerdp_settings_set_bool(s, FreeRDP_NlaSecurity, o.nla) &&
         freerdp_settings_set_bool(s, FreeRDP_TlsSecurity, TRUE) &&
         freerdp_settings_set_bool(s, FreeRDP_RdpSecurity, FALSE) &&
         freerdp_settings_set_bool(s, FreeRDP_ExtSecurity, FALSE) &&
         freerdp_settings_set_bool(s, FreeRDP_ExternalCertificateManagement, TRUE) &&
         freerdp_settings_set_bool(s, FreeRDP_ConsoleSession, o.admin_session) &&
         freerdp_settings_set_bool(s, FreeRDP_RedirectClipboard, o.clipboard) &&
         freerdp_settings_set_bool(s, FreeRDP_AudioPlayback, o.audio_mode == 0 && o.local_sound) &&
         freerdp_settings_set_bool(s, FreeRDP_RemoteConsoleAudio, o.audio_mode == 2) &&
         freerdp_settings_set_bool(s, FreeRDP_RedirectHomeDrive, o.drives) &&
         freerdp_settings_set_bool(s, FreeRDP_RedirectPrinters, o.printers) &&
         freerdp_settings_set_bool(s, FreeRDP_SmartSizing, o.smart_sizing);
    // The session view reconnects by its own rule; FreeRDP's would hide drops from it.
    ok = ok && freerdp_settings_set_bool(s, FreeRDP_AutoReconnectionEnabled, FALSE) &&
         freerdp_settings_set_bool(s, FreeRDP_SoftwareGdi, TRUE) &&
         freerdp_settings_set_bool(s, FreeRDP_SupportGraphicsPipeline, FALSE) &&
         freerdp_settings_set_uint32(s, FreeRDP_OsMajorType, OSMAJORTYPE_UNIX) &&
         freerdp_set_connection_type(s, CONNECTION_TYPE_LAN);
    // Gateway settings are written only when a gateway host was parsed, and the gateway is told to
    // reuse the server's credentials.
    if (!o.gateway_host.isEmpty()) {
        ok = ok && set_text(s, FreeRDP_GatewayHostname, o.gateway_host) &&
             freerdp_settings_set_uint32(s, FreeRDP_GatewayPort, uint32_t(o.gateway_port)) &&
             freerdp_settings_set_bool(s, FreeRDP_GatewayUseSameCredentials, TRUE) &&
             freerdp_set_gateway_usage_method(s, uint32_t(o.gateway_usage));
    }
    return ok;
}

}  // namespace platform::linux_backend
