/*
 * Drives RdpView against a scripted fake control host and checks three things: the log of property
 * writes and calls the view makes, the state texts it emits through state_changed, and how it
 * handles drops and reconnects. init() clears stored data, installs a FakeRdpScript and builds an
 * RDP profile for user ann at db.internal:3390; cleanup() removes the fake. The script's loadable
 * ids and sub-objects decide what the view can load and ask for. open_view builds a view with a
 * typed password, sizes it, attaches a spy and turns the event loop once so the deferred first
 * connect runs. Tests then emit the control's OnConnected, OnDisconnected and OnFatalError by hand
 * and read the view's placeholder, client, password, retries and reconnect timer.
 */
#include "rdp/rdp_view.h"
#include "secrets/credential_store.h"
#include "support/fake_rdp_host.h"
#include "support/test_environment.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Gathers the second argument of each state_changed emission, which is the state text. The first
// argument is the profile id, as fit_window_in_a_small_tab checks.
QStringList states(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(1).toString();
    return out;
}

}  // namespace

class RdpViewTest : public QObject {
    Q_OBJECT
private:
    // install_fake_rdp is given this object. The tests then read its log, which lists loads,
    // property writes, sub-object requests and calls in order, and its hosts, which grows as
    // control hosts are made. They also change sub_objects and connected on it after installing
    // it.
    FakeRdpScript script;
    // Rebuilt by init() for each test. Tests change resolution, audio, gateway and auto_reconnect
    // on it before opening a view.
    ConnectionPtr profile;

    // A view of `profile` placed in a window of the given size, with its first connect run.
    std::unique_ptr<RdpView> open_view(QSignalSpy*& spy, QSize size = QSize(1000, 700))
    {
        auto view = std::make_unique<RdpView>(profile, "typed-secret");
        view->resize(size);
        // The spy is made on the heap and handed back through the reference. Callers wrap it in a
        // unique_ptr declared after the view, so the spy is destroyed before the view it watches.
        spy = new QSignalSpy(view.get(), &SessionView::state_changed);
        // The spy exists before this turn, so it records the first Connecting… state.
        QCoreApplication::processEvents();  // the zero-delay first connect
        return view;
    }

private slots:
    void init()
    {
        test_environment().clear_data();
        script = FakeRdpScript();
        // Only this id loads, and the log's first line names it.
        script.loadable = QStringList{"MsTscAx.MsTscAx.9"};
        // AdvancedSettings9 is absent, so the view falls back to AdvancedSettings8. The log shows
        // both requests.
        script.sub_objects = QStringList{"AdvancedSettings8", "AdvancedSettings7", "TransportSettings4"};
        install_fake_rdp(script);
        profile = std::make_shared<Connection>("db", "db.internal");
        profile->username = "ann";
        // A port other than the default, so the RDPPort=3390 line proves the profile's port is
        // written.
        profile->port = 3390;
    }
    void cleanup() { uninstall_fake_rdp(); }

    void identifiers_and_reasons();
    void fit_window_in_a_small_tab();
    void fit_window_in_a_huge_tab_data();
    void fit_window_in_a_huge_tab();
    void fixed_resolution_and_options_data();
    void fixed_resolution_and_options();
    void bad_resolution_fails_setup_data();
    void bad_resolution_fails_setup();
    void no_advanced_settings_still_connects();
    void unavailable_control();
    void connected_empties_password_and_fatal_error_reports();
    void drop_with_saved_password_reconnects_three_times();
    void refused_credentials_are_never_tried_again_data();
    void refused_credentials_are_never_tried_again();
    void ended_view_reconnects_with_the_secret_it_is_given();
    void successful_reconnect_resets_the_count();
    void typed_but_unsaved_password_makes_the_drop_final();
    void manual_disconnect_cancels_a_pending_reconnect();
};

void RdpViewTest::identifiers_and_reasons()
{
    // IDS runs from the newest, .13, down to .1 at index 12, and ends with the unversioned id.
    QCOMPARE(RdpView::IDS.size(), 14);
    QCOMPARE(RdpView::IDS.first(), QString("MsTscAx.MsTscAx.13"));
    QCOMPARE(RdpView::IDS.at(12), QString("MsTscAx.MsTscAx.1"));
    QCOMPARE(RdpView::IDS.last(), QString("MsTscAx.MsTscAx"));
    // rdp_reason maps known codes to fixed texts. Any other code, negative ones included, becomes
    // 'Disconnected (RDP code N)'.
    QCOMPARE(rdp_reason(516), QString("Authentication failed"));
    QCOMPARE(rdp_reason(2823), QString("Account restrictions prevented sign-in"));
    // The control's own codes of a refused logon read as the table's authentication failure.
    QCOMPARE(rdp_reason(2055), QString("Authentication failed"));
    QCOMPARE(rdp_reason(3335), QString("Authentication failed"));
    QCOMPARE(rdp_reason(4), QString("Disconnected (RDP code 4)"));
    QCOMPARE(rdp_reason(-3), QString("Disconnected (RDP code -3)"));
}

void RdpViewTest::fit_window_in_a_small_tab()
{
    // Built directly rather than through open_view, so the state before the first event-loop turn
    // can be checked.
    auto view = std::make_unique<RdpView>(profile, "typed-secret");
    view->resize(640, 480);
    QCOMPARE(view->placeholder->text(), QString("Preparing secure remote session…"));
    QCOMPARE(view->placeholder->objectName(), QString("emptyState"));
    QVERIFY(script.log.isEmpty());  // nothing before the event loop turns
    QSignalSpy spy(view.get(), &SessionView::state_changed);
    QCoreApplication::processEvents();
    QCOMPARE(states(spy), QStringList({"Connecting…"}));
    QCOMPARE(spy.at(0).at(0).toString(), profile->id);
    // A 640x480 tab sends 800x600, because each side is raised to a floor of 800 wide and 600
    // high. SmartSizing is on because no fixed resolution is set. The settings object is released
    // before Connect().
    QCOMPARE(script.log, QStringList({
        "load MsTscAx.MsTscAx.9", "Server=\"db.internal\"", "UserName=\"ann\"", "DesktopWidth=800",
        "DesktopHeight=600", "ColorDepth=32", "UseMultimon=false", "ask AdvancedSettings9 (missing)",
        "ask AdvancedSettings8", "AdvancedSettings8.RDPPort=3390", "AdvancedSettings8.EnableCredSspSupport=true",
        "AdvancedSettings8.SmartSizing=true", "AdvancedSettings8.ClearTextPassword=\"typed-secret\"",
        "AdvancedSettings8.RedirectClipboard=true", "AdvancedSettings8.RedirectDrives=false",
        "AdvancedSettings8.RedirectPrinters=false", "AdvancedSettings8.AudioRedirectionMode=0",
        "AdvancedSettings8.ConnectToAdministerServer=false", "AdvancedSettings8.ContainerHandledFullScreen=1",
        "AdvancedSettings8 released", "Connect()"}));
    // After a connect the control exists and the placeholder is hidden.
    QVERIFY(view->client);
    QVERIFY(view->placeholder->isHidden());
}

void RdpViewTest::fit_window_in_a_huge_tab_data()
{
    QTest::addColumn<QSize>("tab");
    QTest::addColumn<QStringList>("expected");
    // Each side is capped at 8192 on its own: 9000x9500 gives 8192x8192, 8193x700 gives 8192x700,
    // and 8192 itself passes unchanged.
    QTest::newRow("both sides above the limit")
        << QSize(9000, 9500) << QStringList({"DesktopWidth=8192", "DesktopHeight=8192"});
    QTest::newRow("width one above the limit")
        << QSize(8193, 700) << QStringList({"DesktopWidth=8192", "DesktopHeight=700"});
    QTest::newRow("height above the limit")
        << QSize(1000, 20000) << QStringList({"DesktopWidth=1000", "DesktopHeight=8192"});
    QTest::newRow("the limit itself") << QSize(8192, 8192)
                                      << QStringList({"DesktopWidth=8192", "DesktopHeight=8192"});
}

void RdpViewTest::fit_window_in_a_huge_tab()
{
    QFETCH(QSize, tab);
    QFETCH(QStringList, expected);
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy, tab);
    std::unique_ptr<QSignalSpy> owned(spy);
    // The widget keeps the large size; only the desktop size sent to the control is capped.
    QCOMPARE(view->size(), tab);
    QCOMPARE(script.log.filter("Desktop"), expected);
    // When the view fits the window, SmartSizing stays on whatever the size.
    QVERIFY(script.log.contains("AdvancedSettings8.SmartSizing=true"));
    QCOMPARE(script.log.last(), QString("Connect()"));
}

void RdpViewTest::fixed_resolution_and_options_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QStringList>("expected");
    // With a fixed resolution SmartSizing is off. Audio off gives AudioRedirectionMode 2 and audio
    // on gives 0. A gateway makes the view ask for TransportSettings4, write the host and usage
    // method 1 there, and release it.
    QTest::newRow("1280x720, audio off, no gateway")
        << "1280x720" << false << QString()
        << QStringList({"DesktopWidth=1280", "DesktopHeight=720", "AdvancedSettings8.SmartSizing=false",
                        "AdvancedSettings8.AudioRedirectionMode=2"});
    QTest::newRow("hand-edited 2560x1440, gateway set")
        << "2560x1440" << true << "gw.example"
        << QStringList({"DesktopWidth=2560", "DesktopHeight=1440", "AdvancedSettings8.SmartSizing=false",
                        "AdvancedSettings8.AudioRedirectionMode=0", "ask TransportSettings4",
                        "TransportSettings4.GatewayHostname=\"gw.example\"",
                        "TransportSettings4.GatewayUsageMethod=1", "TransportSettings4 released"});
    QTest::newRow("largest the protocol allows")
        << "8192x8192" << true << QString()
        << QStringList({"DesktopWidth=8192", "DesktopHeight=8192", "AdvancedSettings8.SmartSizing=false",
                        "AdvancedSettings8.AudioRedirectionMode=0"});
    // 640x0 is raised to the same 800x600 floor as a small window.
    QTest::newRow("small sizes keep the floor")
        << "640x0" << true << QString()
        << QStringList({"DesktopWidth=800", "DesktopHeight=600", "AdvancedSettings8.SmartSizing=false",
                        "AdvancedSettings8.AudioRedirectionMode=0"});
}

void RdpViewTest::fixed_resolution_and_options()
{
    QFETCH(QString, resolution);
    QFETCH(bool, audio);
    QFETCH(QString, gateway);
    QFETCH(QStringList, expected);
    profile->resolution = resolution;
    profile->audio = audio;
    profile->gateway = gateway;
    QSignalSpy* spy = nullptr;
    // At 3000x2000 the window differs from every row's resolution, so desktop lines that match the
    // row show the profile's resolution wins over the window.
    auto view = open_view(spy, QSize(3000, 2000));
    std::unique_ptr<QSignalSpy> owned(spy);
    // Keeps only the desktop, sizing, audio and transport lines, in log order, so other settings
    // do not affect the comparison.
    QStringList relevant;
    for (const QString& line : script.log) {
        if (line.contains("Desktop") || line.contains("SmartSizing") || line.contains("Audio")
            || line.contains("Transport"))
            relevant << line;
    }
    QCOMPARE(relevant, expected);
    QCOMPARE(script.log.last(), QString("Connect()"));
    // TransportSettings4 is asked for only when a gateway is set.
    QCOMPARE(script.log.contains("ask TransportSettings4"), !gateway.isEmpty());
}

void RdpViewTest::bad_resolution_fails_setup_data()
{
    QTest::addColumn<QString>("resolution");
    // Rejected forms: a single number, three parts, letters, a capital X, and either side above
    // 8192.
    QTest::newRow("one number") << "1920";
    QTest::newRow("three parts") << "1x2x3";
    QTest::newRow("letters") << "widexhigh";
    QTest::newRow("capital X") << "1920X1080";
    QTest::newRow("beyond the protocol") << "99999x99999";
    QTest::newRow("width one above 8192") << "8193x600";
    QTest::newRow("height one above 8192") << "800x8193";
}

void RdpViewTest::bad_resolution_fails_setup()
{
    QFETCH(QString, resolution);
    profile->resolution = resolution;
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy);
    std::unique_ptr<QSignalSpy> owned(spy);
    // Connecting… is followed by a single 'Setup failed: ' state that names the bad text.
    QCOMPARE(states(*spy).size(), 2);
    QVERIFY(states(*spy).at(1).startsWith("Setup failed: "));
    QVERIFY(states(*spy).at(1).contains(resolution));
    // Setup fails before any desktop size is written and before Connect().
    QVERIFY(!script.log.contains("Connect()"));
    QVERIFY(script.log.filter("Desktop").isEmpty());
    QVERIFY(view->client);  // the control stays in place
}

void RdpViewTest::no_advanced_settings_still_connects()
{
    // With no sub-object offered, every advanced-settings request finds nothing. The password
    // cannot be passed, yet Connect() still runs.
    script.sub_objects.clear();
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy);
    std::unique_ptr<QSignalSpy> owned(spy);
    QCOMPARE(script.log.filter("AdvancedSettings").size(), 4);
    QVERIFY(script.log.filter("ClearTextPassword").isEmpty());
    QCOMPARE(script.log.last(), QString("Connect()"));
}

void RdpViewTest::unavailable_control()
{
    // A backend without a control host, such as the empty one of unsupported systems.
    platform::set_rdp_host_factory([](QWidget* parent) { return new UnavailableRdpHost(parent); });
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy);
    std::unique_ptr<QSignalSpy> owned(spy);
    // Only Connecting… is emitted. The placeholder shows the unavailable text, no client is kept
    // and the view reports itself not connected.
    QCOMPARE(states(*spy), QStringList({"Connecting…"}));
    QCOMPARE(view->placeholder->text(), QString("Remote Desktop ActiveX unavailable"));
    QVERIFY(!view->client);
    QVERIFY(!view->is_connected());
}

void RdpViewTest::connected_empties_password_and_fatal_error_reports()
{
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy);
    std::unique_ptr<QSignalSpy> owned(spy);
    // OnConnected clears the kept password and emits Connected.
    emit view->client->OnConnected();
    QVERIFY(view->password.isEmpty());
    // is_connected follows the fake's connected flag, set here by hand.
    script.connected = true;
    QVERIFY(view->is_connected());
    // A fatal error emits 'Fatal RDP error N' and, unlike a drop, leaves the control in place.
    emit view->client->OnFatalError(12);
    QCOMPARE(states(*spy), QStringList({"Connecting…", "Connected", "Fatal RDP error 12"}));
    QVERIFY(view->client);
}

void RdpViewTest::drop_with_saved_password_reconnects_three_times()
{
    // A saved password is what allows a drop to reconnect; each reconnect passes it as
    // ClearTextPassword.
    save_password(*profile, "saved-secret");
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy);
    std::unique_ptr<QSignalSpy> owned(spy);
    view->reconnect_timer->setInterval(10);  // 2.5 s in the product; the count is what matters
    // A fresh view shows the interval used in the product, 2500 ms.
    QCOMPARE(RdpView(profile, "").reconnect_timer->interval(), 2500);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        script.log.clear();
        // Code 260 reads as 'Server unreachable'. Each drop removes the control, starts the timer,
        // shows the reason with the attempt number, keeps the saved password and hides the
        // reconnect button.
        emit view->client->OnDisconnected(260);
        QVERIFY(!view->client);
        QCOMPARE(view->placeholder->text(), QString("Server unreachable\nReconnecting %1/3…").arg(attempt));
        QCOMPARE(view->password, QString("saved-secret"));
        QVERIFY(!view->can_reconnect());
        QVERIFY(view->reconnect_button->isHidden());
        // Waits for the timer to fire and build a new control.
        QTRY_VERIFY(view->client);
        QVERIFY(script.log.contains("AdvancedSettings8.ClearTextPassword=\"saved-secret\""));
    }
    // The fourth drop comes after three attempts, so the view gives up: only the reason shows and
    // no control is built again.
    emit view->client->OnDisconnected(260);
    QCOMPARE(view->placeholder->text(), QString("Server unreachable"));
    QTest::qWait(50);
    QVERIFY(!view->client);
    // Four connects alternate with four drops, each connect emitting Connecting… again.
    QCOMPARE(states(*spy), QStringList({"Connecting…", "Server unreachable", "Connecting…", "Server unreachable",
                                        "Connecting…", "Server unreachable", "Connecting…",
                                        "Server unreachable"}));
    // Reconnecting gave up: the tab is ended and offers to start again, with a fresh count.
    QVERIFY(view->can_reconnect());
    QVERIFY(!view->reconnect_button->isHidden());
    // retries stays at 3 after giving up. reconnect() resets it to 0 and builds a control, so the
    // next drop counts from 1 again.
    QCOMPARE(view->retries, 3);
    view->reconnect("saved-secret");
    QCOMPARE(view->retries, 0);
    emit view->client->OnDisconnected(260);
    QCOMPARE(view->placeholder->text(), QString("Server unreachable\nReconnecting 1/3…"));
}

void RdpViewTest::refused_credentials_are_never_tried_again_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    // Each code is a refused logon. 2823 has its own text and the others read as authentication
    // failure.
    QTest::newRow("the table's authentication failure") << 516 << "Authentication failed";
    QTest::newRow("logon failed") << 2055 << "Authentication failed";
    QTest::newRow("no such account") << 2567 << "Authentication failed";
    QTest::newRow("account restrictions") << 2823 << "Account restrictions prevented sign-in";
    QTest::newRow("account locked out") << 3335 << "Authentication failed";
    QTest::newRow("password expired") << 3847 << "Authentication failed";
}

void RdpViewTest::refused_credentials_are_never_tried_again()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    // Everything that would allow a reconnect after a drop: a saved password, reconnecting on.
    save_password(*profile, "saved-secret");
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy);
    std::unique_ptr<QSignalSpy> owned(spy);
    QSignalSpy refused(view.get(), &SessionView::credentials_refused);
    // The host count before the drop must not grow, because no reconnect may start.
    const int hosts = script.hosts.size();
    // Even with a saved password the refusal is final: no timer, the password is cleared,
    // credentials_refused fires once and the view offers a manual reconnect.
    emit view->client->OnDisconnected(code);
    QCOMPARE(states(*spy), QStringList({"Connecting…", reason}));
    QCOMPARE(view->placeholder->text(), reason);
    QVERIFY(!view->reconnect_timer->isActive());
    QVERIFY(view->password.isEmpty());
    QCOMPARE(refused.size(), 1);
    QVERIFY(view->can_reconnect());
    QVERIFY(!view->reconnect_button->isHidden());
    QCOMPARE(script.hosts.size(), hosts);
}

void RdpViewTest::ended_view_reconnects_with_the_secret_it_is_given()
{
    save_password(*profile, "saved-secret");
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy);
    std::unique_ptr<QSignalSpy> owned(spy);
    QSignalSpy asked(view.get(), &SessionView::reconnect_requested);
    // Connecting, and a reconnect that waits, are not ended: there is nothing to ask for.
    QVERIFY(!view->can_reconnect());
    QVERIFY(view->reconnect_button->isHidden());
    // reconnect() while a connect is running does nothing, and the host count stays at one.
    view->reconnect("ignored");
    QCOMPARE(script.hosts.size(), 1);

    // A manual disconnect ends the view, so reconnecting is offered.
    view->disconnect_session();
    QVERIFY(view->can_reconnect());
    view->reconnect_button->click();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(script.hosts.size(), 1);  // the button only asks; the connect flow answers

    script.log.clear();
    // reconnect() with a secret builds a second host, passes that secret as ClearTextPassword and
    // clears manual.
    view->reconnect("given-secret");
    QCOMPARE(script.hosts.size(), 2);
    QVERIFY(view->client);
    QVERIFY(view->placeholder->isHidden());
    QVERIFY(!view->can_reconnect());
    QVERIFY(view->reconnect_button->isHidden());
    QVERIFY(!view->manual);
    QVERIFY(script.log.contains("AdvancedSettings8.ClearTextPassword=\"given-secret\""));
    // The manual disconnect shows as 'Disconnected' between the two connects.
    QCOMPARE(states(*spy), QStringList({"Connecting…", "Disconnected", "Connecting…"}));
}

void RdpViewTest::successful_reconnect_resets_the_count()
{
    save_password(*profile, "");  // an empty saved password counts as saved
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy);
    std::unique_ptr<QSignalSpy> owned(spy);
    view->reconnect_timer->setInterval(10);
    // Two drops use two retries, each followed by a rebuilt control.
    emit view->client->OnDisconnected(260);
    QTRY_VERIFY(view->client);
    emit view->client->OnDisconnected(260);
    QTRY_VERIFY(view->client);
    QCOMPARE(view->retries, 2);
    // A successful connect resets retries to 0, so the next drop starts again at 1/3. Code 4 has
    // no text of its own and shows as 'Disconnected (RDP code 4)'.
    emit view->client->OnConnected();
    QCOMPARE(view->retries, 0);
    emit view->client->OnDisconnected(4);
    QCOMPARE(view->placeholder->text(), QString("Disconnected (RDP code 4)\nReconnecting 1/3…"));
}

void RdpViewTest::typed_but_unsaved_password_makes_the_drop_final()
{
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy);
    std::unique_ptr<QSignalSpy> owned(spy);
    // No password is saved, only the one typed at open_view, so the drop starts no timer. Code 0
    // reads as 'Connection closed'.
    emit view->client->OnDisconnected(0);
    QCOMPARE(view->placeholder->text(), QString("Connection closed"));
    QVERIFY(!view->reconnect_timer->isActive());

    // With a saved password but reconnecting switched off, a drop is final as well.
    profile->auto_reconnect = false;
    save_password(*profile, "saved");
    // Connects again so the view can drop with auto_reconnect off.
    view->connect_session();
    emit view->client->OnDisconnected(0);
    QVERIFY(!view->reconnect_timer->isActive());
    QCOMPARE(states(*spy).last(), QString("Connection closed"));
}

void RdpViewTest::manual_disconnect_cancels_a_pending_reconnect()
{
    save_password(*profile, "saved-secret");
    QSignalSpy* spy = nullptr;
    auto view = open_view(spy);
    std::unique_ptr<QSignalSpy> owned(spy);
    // With the fake reporting connected, disconnect_session reads Connected and calls
    // Disconnect(). It then removes the control and clears the password.
    script.connected = 1;
    script.log.clear();
    view->disconnect_session();
    QCOMPARE(script.log, QStringList({"read Connected", "Disconnect()"}));
    QCOMPARE(view->placeholder->text(), QString("Disconnected"));
    QVERIFY(view->password.isEmpty());
    QVERIFY(!view->client);
    QCOMPARE(states(*spy).last(), QString("Disconnected"));

    // A drop, then a manual disconnect while the reconnect waits: nothing connects again.
    view->reconnect_timer->setInterval(10);
    view->connect_session();
    // A saved password makes this drop start the timer.
    emit view->client->OnDisconnected(260);
    QVERIFY(view->reconnect_timer->isActive());
    // disconnect_session stops the waiting timer and sets manual. Waiting well past the 10 ms
    // interval therefore builds no new host.
    view->disconnect_session();
    const int hosts = script.hosts.size();
    QTest::qWait(60);
    QCOMPARE(script.hosts.size(), hosts);
    QCOMPARE(states(*spy).last(), QString("Disconnected"));
    QVERIFY(view->manual);
}

KESTRUNE_TEST_MAIN(RdpViewTest)
#include "test_rdp_view.moc"
