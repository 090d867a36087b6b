/*
 * Checks how the session view's properties become FreeRDP settings: rdp_options turns a
 * QVariantMap into an RdpOptions value, cleaning odd values, and apply_rdp_options writes that
 * value into an rdpSettings, which the tests read back through the Settings wrapper. Some tests
 * change RdpOptions fields between the two calls, such as the keyboard layout and whether a local
 * sound system exists, so results do not depend on the machine. Other tests cover accepted control
 * identifiers, detection of a local sound system, drive redirection through loaded add-ins, and
 * the mapping from Qt keys to scan codes.
 */
#include "platform/linux/freerdp_host.h"
#include "platform/linux/freerdp_keys.h"
#include "platform/linux/freerdp_options.h"
#include "platform/linux/sound_system.h"
#include "support/test_environment.h"

#include <freerdp/addin.h>
#include <freerdp/client.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/freerdp.h>
#include <freerdp/settings.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace platform::linux_backend;

namespace {

// FreeRDP's settings for one test, freed with it.
struct Settings {
    // Owns one rdpSettings created with no flags and frees it in the destructor, so each test gets
    // fresh settings.
    Settings() : s(freerdp_settings_new(0)) {}
    ~Settings() { freerdp_settings_free(s); }
    bool flag(size_t id) const { return freerdp_settings_get_bool(s, id); }
    uint32_t number(size_t id) const { return freerdp_settings_get_uint32(s, id); }
    // A null string from FreeRDP reads as an empty QString.
    QString text(size_t id) const { return QString::fromUtf8(freerdp_settings_get_string(s, id)); }
    rdpSettings* s;
};

// What the session view writes for a profile with every option on.
QVariantMap view_properties()
{
    // The user "CORP\\ann" and the gateway "gw.example:8443" are given combined so the test can
    // check how they are split.
    return {{"server", "db.internal"}, {"username", "CORP\\ann"}, {"desktopwidth", 1280},
            {"desktopheight", 720}, {"colordepth", 24}, {"usemultimon", true}, {"rdpport", 3390},
            {"enablecredsspsupport", true}, {"smartsizing", false}, {"cleartextpassword", "s3cret"},
            {"redirectclipboard", true}, {"redirectdrives", true}, {"redirectprinters", true},
            {"audioredirectionmode", 2}, {"connecttoadministerserver", true},
            {"gatewayhostname", "gw.example:8443"}, {"gatewayusagemethod", 1}};
}

}  // namespace

// The control's properties as FreeRDP settings: every option the view sets reaches the
// connection, and the safety choices hold whatever the profile says.
class FreeRdpOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void control_identifiers_data();
    void control_identifiers();
    void every_view_option_reaches_the_settings();
    void safety_choices_hold();
    void audio_modes_data();
    void audio_modes();
    void sound_system_is_found();
    void odd_values_keep_defaults_data();
    void odd_values_keep_defaults();
    void gateway_forms_data();
    void gateway_forms();
    void home_folder_is_the_redirected_drive();
    void scan_codes_data();
    void scan_codes();
};

void FreeRdpOptionsTest::control_identifiers_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("loads");
    // Versions 1 to 13 and no version are accepted, in any letter case; 0, 14, another control and
    // an empty id are not.
    QTest::newRow("newest") << "MsTscAx.MsTscAx.13" << true;
    QTest::newRow("oldest") << "MsTscAx.MsTscAx.1" << true;
    QTest::newRow("unversioned") << "MsTscAx.MsTscAx" << true;
    QTest::newRow("case") << "mstscax.mstscax.9" << true;
    QTest::newRow("too new") << "MsTscAx.MsTscAx.14" << false;
    QTest::newRow("zero") << "MsTscAx.MsTscAx.0" << false;
    QTest::newRow("other control") << "Shell.Explorer.2" << false;
    QTest::newRow("empty") << "" << false;
}

void FreeRdpOptionsTest::control_identifiers()
{
    QFETCH(QString, id);
    QFETCH(bool, loads);
    QCOMPARE(FreeRdpHost::is_control_id(id), loads);
}

void FreeRdpOptionsTest::every_view_option_reaches_the_settings()
{
    // The layout is set directly on the options after rdp_options, and 0x407 must reach the
    // settings unchanged.
    RdpOptions options = rdp_options(view_properties());
    options.keyboard_layout = 0x407;
    Settings settings;
    QVERIFY(apply_rdp_options(settings.s, options));
    QCOMPARE(settings.text(FreeRDP_ServerHostname), QString("db.internal"));
    QCOMPARE(settings.number(FreeRDP_ServerPort), 3390u);
    // User and domain come from splitting "CORP\\ann" at the backslash.
    QCOMPARE(settings.text(FreeRDP_Username), QString("ann"));
    QCOMPARE(settings.text(FreeRDP_Domain), QString("CORP"));
    QCOMPARE(settings.text(FreeRDP_Password), QString("s3cret"));
    QCOMPARE(settings.number(FreeRDP_DesktopWidth), 1280u);
    QCOMPARE(settings.number(FreeRDP_DesktopHeight), 720u);
    QCOMPARE(settings.number(FreeRDP_ColorDepth), 24u);
    QCOMPARE(settings.number(FreeRDP_KeyboardLayout), 0x407u);
    QVERIFY(settings.flag(FreeRDP_NlaSecurity));
    // connecttoadministerserver in the profile turns on the console session.
    QVERIFY(settings.flag(FreeRDP_ConsoleSession));
    QVERIFY(settings.flag(FreeRDP_RedirectClipboard));
    // redirectdrives is expected as home-drive redirection.
    QVERIFY(settings.flag(FreeRDP_RedirectHomeDrive));
    QVERIFY(settings.flag(FreeRDP_RedirectPrinters));
    QVERIFY(!settings.flag(FreeRDP_SmartSizing));
    QVERIFY(settings.flag(FreeRDP_GatewayEnabled));
    // The gateway entry is split into host and port.
    QCOMPARE(settings.text(FreeRDP_GatewayHostname), QString("gw.example"));
    QCOMPARE(settings.number(FreeRDP_GatewayPort), 8443u);
    // gatewayusagemethod 1 in the profile is expected as direct proxy mode.
    QCOMPARE(settings.number(FreeRDP_GatewayUsageMethod), uint32_t(TSC_PROXY_MODE_DIRECT));
    // Set although the profile gives no separate gateway credentials.
    QVERIFY(settings.flag(FreeRDP_GatewayUseSameCredentials));
    QVERIFY(!options.smart_sizing);
}

void FreeRdpOptionsTest::safety_choices_hold()
{
    QVariantMap properties = view_properties();
    // Only NLA follows the profile; TLS stays on when NLA is turned off.
    properties["enablecredsspsupport"] = false;
    Settings settings;
    QVERIFY(apply_rdp_options(settings.s, rdp_options(properties)));
    QVERIFY(!settings.flag(FreeRDP_NlaSecurity));
    QVERIFY(settings.flag(FreeRDP_TlsSecurity));
    // Standard RDP security proves nothing about the server; it is never offered.
    QVERIFY(!settings.flag(FreeRDP_RdpSecurity));
    // Certificates go to external management and are never ignored, and automatic reconnection
    // stays off.
    QVERIFY(settings.flag(FreeRDP_ExternalCertificateManagement));
    QVERIFY(!settings.flag(FreeRDP_IgnoreCertificate));
    QVERIFY(!settings.flag(FreeRDP_AutoReconnectionEnabled));
}

void FreeRdpOptionsTest::audio_modes_data()
{
    QTest::addColumn<QVariant>("mode");
    QTest::addColumn<bool>("sound_system");
    QTest::addColumn<bool>("here");
    QTest::addColumn<bool>("on_server");
    // Mode 0 plays locally only when a sound system exists, 1 plays nowhere, 2 leaves sound on the
    // server with or without one, and no mode behaves like 0.
    QTest::newRow("0 plays here") << QVariant(0) << true << true << false;
    QTest::newRow("0 without a sound system plays nowhere") << QVariant(0) << false << false << false;
    QTest::newRow("1 plays nowhere") << QVariant(1) << true << false << false;
    QTest::newRow("2 stays on the server") << QVariant(2) << true << false << true;
    QTest::newRow("2 without a sound system too") << QVariant(2) << false << false << true;
    QTest::newRow("unset plays here") << QVariant() << true << true << false;
}

void FreeRdpOptionsTest::audio_modes()
{
    QFETCH(QVariant, mode);
    QFETCH(bool, sound_system);
    QFETCH(bool, here);
    QFETCH(bool, on_server);
    QVariantMap properties{{"server", "h"}};
    if (mode.isValid())
        properties["audioredirectionmode"] = mode;
    RdpOptions options = rdp_options(properties);
    // Overrides what rdp_options found on this machine, so each row's sound_system column decides.
    options.local_sound = sound_system;
    Settings settings;
    QVERIFY(apply_rdp_options(settings.s, options));
    QCOMPARE(bool(settings.flag(FreeRDP_AudioPlayback)), here);
    QCOMPARE(bool(settings.flag(FreeRDP_RemoteConsoleAudio)), on_server);
}

void FreeRdpOptionsTest::sound_system_is_found()
{
    // An empty runtime directory and no PULSE_SERVER remove both signs of a sound server; the test
    // then adds them one at a time.
    QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", qPrintable(runtime.path()), 1);
    ::unsetenv("PULSE_SERVER");
    QFile cards("/proc/asound/cards");
    // With no card list, or the "no soundcards" text, the empty setup must report no sound; when
    // cards exist that check is skipped.
    const bool has_cards = cards.open(QIODevice::ReadOnly) && !cards.readAll().contains("no soundcards");
    if (!has_cards)
        QVERIFY(!local_sound_available());
    QDir(runtime.path()).mkpath("pulse");
    // An empty file at pulse/native inside the runtime directory is enough to report a sound
    // system.
    QFile socket(runtime.filePath("pulse/native"));
    QVERIFY(socket.open(QIODevice::WriteOnly));
    QVERIFY(local_sound_available());
    QVERIFY(socket.remove());
    ::setenv("PULSE_SERVER", "tcp:127.0.0.1:4713", 1);
    // With the socket file removed, the PULSE_SERVER address set just before is enough on its own.
    QVERIFY(local_sound_available());
    ::unsetenv("PULSE_SERVER");
}

void FreeRdpOptionsTest::odd_values_keep_defaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("depth");
    // Defaults are port 3389, width 1024 and depth 32: ports 0 and 70000 fall back, "3391" as text
    // is accepted, "wide" and 100000 fall back, depth 12 falls back and 16 is kept.
    QTest::newRow("port zero") << "rdpport" << QVariant(0) << 3389 << 1024 << 32;
    QTest::newRow("port too large") << "rdpport" << QVariant(70000) << 3389 << 1024 << 32;
    QTest::newRow("port as text") << "rdpport" << QVariant("3391") << 3391 << 1024 << 32;
    QTest::newRow("width not a number") << "desktopwidth" << QVariant("wide") << 3389 << 1024 << 32;
    QTest::newRow("width beyond the protocol") << "desktopwidth" << QVariant(100000) << 3389 << 1024 << 32;
    QTest::newRow("depth 12") << "colordepth" << QVariant(12) << 3389 << 1024 << 32;
    QTest::newRow("depth 16") << "colordepth" << QVariant(16) << 3389 << 1024 << 16;
}

void FreeRdpOptionsTest::odd_values_keep_defaults()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(int, port);
    QFETCH(int, width);
    QFETCH(int, depth);
    // Only the server and the property under test are set, so every other column shows its
    // default.
    const RdpOptions options = rdp_options({{"server", "h"}, {name, value}});
    QCOMPARE(options.port, port);
    QCOMPARE(options.desktop_width, width);
    QCOMPARE(options.color_depth, depth);
}

void FreeRdpOptionsTest::gateway_forms_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Without a port the gateway gets 443, brackets are removed from an IPv6 host, a port that is
    // not a number falls back to 443, and a blank entry leaves no host.
    QTest::newRow("name") << "gw.example" << "gw.example" << 443;
    QTest::newRow("name and port") << "gw.example:8443" << "gw.example" << 8443;
    QTest::newRow("IPv6 and port") << "[fd00::1]:444" << "fd00::1" << 444;
    QTest::newRow("bad port") << "gw.example:x" << "gw.example" << 443;
    QTest::newRow("blank") << "  " << "" << 443;
}

void FreeRdpOptionsTest::gateway_forms()
{
    QFETCH(QString, gateway);
    QFETCH(QString, host);
    QFETCH(int, port);
    const RdpOptions options = rdp_options({{"gatewayhostname", gateway}, {"gatewayusagemethod", 1}});
    QCOMPARE(options.gateway_host, host);
    QCOMPARE(options.gateway_port, port);
    Settings settings;
    QVERIFY(apply_rdp_options(settings.s, options));
    // The gateway is enabled exactly when a host remains, so the blank row leaves it off.
    QCOMPARE(bool(settings.flag(FreeRDP_GatewayEnabled)), !host.isEmpty());
}

void FreeRdpOptionsTest::home_folder_is_the_redirected_drive()
{
    // Registers FreeRDP's static add-in table so freerdp_client_load_addins can find the drive
    // channel's entry.
    freerdp_register_addin_provider(freerdp_channels_load_static_addin_entry, 0);
    for (bool drives : {false, true}) {
        RDP_CLIENT_ENTRY_POINTS entry{};
        entry.Size = sizeof(entry);
        entry.Version = RDP_CLIENT_INTERFACE_VERSION;
        entry.ContextSize = sizeof(rdpContext);
        rdpContext* context = freerdp_client_context_new(&entry);
        QVERIFY(context);
        // The options go into the context's own settings before add-ins load; the "home" device is
        // then expected only when redirectdrives is true.
        QVERIFY(apply_rdp_options(context->settings, rdp_options({{"server", "h"}, {"redirectdrives", drives}})));
        QVERIFY(freerdp_client_load_addins(context->channels, context->settings));
        auto* drive = reinterpret_cast<RDPDR_DRIVE*>(freerdp_device_collection_find(context->settings, "home"));
        QCOMPARE(drive != nullptr, drives);
        if (drive) {
            QCOMPARE(drive->Type, UINT32(RDPDR_DTYP_FILESYSTEM));
            // FreeRDP's name for the user's home folder.
            QCOMPARE(QString(drive->Path), QString("%"));
        }
        // Freed inside the loop, so each round starts from a new context.
        freerdp_client_context_free(context);
    }
}

void FreeRdpOptionsTest::scan_codes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("keypad");
    QTest::addColumn<uint>("code");
    // Codes are for physical keys, so "!" gives the same code as "1"; the keypad flag picks the
    // keypad code for keys that exist twice, such as 0x4F for keypad 1.
    QTest::newRow("a") << int(Qt::Key_A) << false << 0x1Eu;
    QTest::newRow("z") << int(Qt::Key_Z) << false << 0x2Cu;
    QTest::newRow("1") << int(Qt::Key_1) << false << 0x02u;
    QTest::newRow("! is the 1 key") << int(Qt::Key_Exclam) << false << 0x02u;
    QTest::newRow("keypad 1") << int(Qt::Key_1) << true << 0x4Fu;
    QTest::newRow("F1") << int(Qt::Key_F1) << false << 0x3Bu;
    QTest::newRow("F12") << int(Qt::Key_F12) << false << 0x58u;
    // Left arrow is 0x14B against 0x4B for keypad left: the 0x100 bit tells the two keys apart.
    QTest::newRow("left arrow") << int(Qt::Key_Left) << false << 0x14Bu;
    QTest::newRow("keypad left") << int(Qt::Key_Left) << true << 0x4Bu;
    QTest::newRow("end") << int(Qt::Key_End) << false << 0x14Fu;
    QTest::newRow("delete") << int(Qt::Key_Delete) << false << 0x153u;
    QTest::newRow("shift") << int(Qt::Key_Shift) << false << 0x2Au;
    QTest::newRow("control") << int(Qt::Key_Control) << false << 0x1Du;
    QTest::newRow("alt") << int(Qt::Key_Alt) << false << 0x38u;
    // AltGr is Alt's 0x38 with the 0x100 bit, and keypad Enter below is Return's 0x1C with it.
    QTest::newRow("AltGr is the right Alt") << int(Qt::Key_AltGr) << false << 0x138u;
    QTest::newRow("return") << int(Qt::Key_Return) << false << 0x1Cu;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << true << 0x11Cu;
    // A key without a mapping gives 0.
    QTest::newRow("unknown") << int(Qt::Key_MediaPlay) << false << 0u;
}

void FreeRdpOptionsTest::scan_codes()
{
    QFETCH(int, key);
    QFETCH(bool, keypad);
    QFETCH(uint, code);
    QCOMPARE(uint(scan_code_for_qt_key(key, keypad)), code);
}

KESTRUNE_GUILESS_TEST_MAIN(FreeRdpOptionsTest)
#include "test_freerdp_options.moc"
