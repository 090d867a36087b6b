// The Remote Desktop view on the real ActiveQt host of the Windows build. Where the Remote
// Desktop control is not installed (wine has none), the view must end on its placeholder;
// where it is, the control must take the profile's settings.
#include "platform/rdp_host.h"
#include "rdp/rdp_view.h"
#include "support/test_environment.h"

#include <ActiveQt/QAxWidget>
#include <QLabel>
#include <QSignalSpy>

#include <ole2.h>

namespace {

bool remote_desktop_control_installed()
{
    QWidget parent;
    std::unique_ptr<RdpHost> host(platform::make_rdp_host(&parent));
    for (const QString& id : RdpView::IDS) {
        if (host->set_control(id))
            return true;
    }
    return false;
}

ConnectionPtr rdp_profile()
{
    auto c = std::make_shared<Connection>("desk", "127.0.0.1");
    c->protocol = "RDP";
    c->port = 1;
    c->username = "ann";
    c->resolution = "1280x720";
    return c;
}

}  // namespace

class RdpActiveXTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { OleUninitialize(); }
    void host_loads_controls_that_exist();
    void view_ends_on_unavailable_without_the_control();
    void control_takes_the_profile_settings();
};

void RdpActiveXTest::initTestCase()
{
    // The windows platform plugin starts COM for the program; offscreen, the test does.
    QVERIFY(SUCCEEDED(OleInitialize(nullptr)));
}

void RdpActiveXTest::host_loads_controls_that_exist()
{
    // A control every Windows has: a failure for the Remote Desktop control is about that
    // control alone, not about the host.
    QAxWidget widget;
    QVERIFY(widget.setControl("Scripting.FileSystemObject"));
    QVERIFY(!widget.isNull());
}

void RdpActiveXTest::view_ends_on_unavailable_without_the_control()
{
    if (remote_desktop_control_installed())
        QSKIP("The Remote Desktop control is installed here.");
    RdpView view(rdp_profile(), "pw");
    QSignalSpy states(&view, &SessionView::state_changed);
    QTRY_COMPARE(view.placeholder->text(), QString("Remote Desktop ActiveX unavailable"));
    QVERIFY(view.placeholder->isVisibleTo(&view));
    QVERIFY(!view.client);
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0][1].toString(), QString("Connecting…"));
    // The empty host goes with the next turn of the event loop; nothing reconnects.
    QTRY_VERIFY(view.findChildren<RdpHost*>().isEmpty());
    QTest::qWait(1000);
    QCOMPARE(states.size(), 1);
}

void RdpActiveXTest::control_takes_the_profile_settings()
{
    if (!remote_desktop_control_installed())
        QSKIP("No Remote Desktop ActiveX control (MsTscAx.MsTscAx) here: wine has none.");
    RdpView view(rdp_profile(), "pw");
    QTRY_VERIFY(view.client);
    QCOMPARE(view.client->get_property("Server").toString(), QString("127.0.0.1"));
    QCOMPARE(view.client->get_property("UserName").toString(), QString("ann"));
    QCOMPARE(view.client->get_property("DesktopWidth").toInt(), 1280);
    QCOMPARE(view.client->get_property("DesktopHeight").toInt(), 720);
    view.disconnect_session();
}

KESTRUNE_TEST_MAIN(RdpActiveXTest)
#include "test_rdp_activex.moc"
