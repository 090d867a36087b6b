#include "platform/linux/freerdp_host.h"
#include "platform/linux/remote_canvas.h"
#include "rdp/rdp_certificate_check.h"
#include "rdp/rdp_known_certificates.h"
#include "rdp/rdp_view.h"
#include "support/rdp_server_fixture.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QProcess>
#include <QSignalSpy>
#include <QWheelEvent>

using platform::linux_backend::FreeRdpHost;
using platform::linux_backend::RemoteCanvas;

namespace {

const int CONNECT_TIMEOUT_MS = 30000;
const QRgb QUARTERS[4] = {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0};

// Sets the keyboard layout of an X display; false when setxkbmap cannot.
bool set_layout(const QString& display, const QString& layout)
{
    QProcess setxkbmap;
    setxkbmap.start("setxkbmap", {"-display", display, "-layout", layout});
    return setxkbmap.waitForFinished(30000) && setxkbmap.exitStatus() == QProcess::NormalExit &&
           setxkbmap.exitCode() == 0;
}

bool close_to(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) < 24 && qAbs(qGreen(a) - qGreen(b)) < 24 && qAbs(qBlue(a) - qBlue(b)) < 24;
}

QStringList states(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(1).toString();
    return out;
}

}  // namespace

// A Remote Desktop tab against a real server on loopback (freerdp-shadow-cli sharing an Xvfb
// display where a probe shows four coloured quarters and prints the input it gets).
class FreeRdpSessionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void first_frame_shows_the_shared_screen_data();
    void first_frame_shows_the_shared_screen();
    void keys_arrive_on_the_server_data();
    void keys_arrive_on_the_server();
    void ctrl_alt_break_asks_for_full_screen();
    void altgr_text_arrives_on_the_server();
    void mouse_arrives_on_the_server_data();
    void mouse_arrives_on_the_server();
    void focus_follows_the_connected_tab();
    void manual_disconnect_ends_the_server_session();

private:
    // A view of the test server in a window of `size`, connected and showing the desktop.
    void open_connected(const QString& resolution, QSize size, bool clipboard = true);
    FreeRdpHost* host() const { return qobject_cast<FreeRdpHost*>(view_->client); }
    RemoteCanvas* canvas() const { return host()->canvas(); }
    // What the user sees at a point of the desktop, from a picture of the whole tab.
    QRgb shown_at(const QImage& tab, QPoint desktop_point) const;
    QStringList probe_says_since(int line);
    QStringList keys_since(int line);

    RdpServerFixture server_;
    std::unique_ptr<RdpView> view_;
    std::unique_ptr<QSignalSpy> spy_;
};

void FreeRdpSessionTest::initTestCase()
{
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    QVERIFY2(server_.start_probe({"pattern"}), qPrintable(server_.error()));
    install_rdp_certificate_check();
}

void FreeRdpSessionTest::init()
{
    test_environment().clear_data();
    RdpKnownCertificates store;
    store.add(rdp_certificate_entry_name(server_.host(), server_.port()), server_.certificate_fingerprint());
    store.save(rdp_certificates_path());
    dialogs::script::begin();
}

void FreeRdpSessionTest::cleanup()
{
    if (view_)
        view_->disconnect_session();
    spy_.reset();
    view_.reset();
    // Every question would have been a failure: the certificate was trusted beforehand.
    QCOMPARE(int(dialogs::script::asked().size()), 0);
    dialogs::script::end();
    QTRY_COMPARE_WITH_TIMEOUT(server_.open_connections(), 0, 15000);
}

void FreeRdpSessionTest::open_connected(const QString& resolution, QSize size, bool clipboard)
{
    auto profile = std::make_shared<Connection>("shared desktop", server_.host());
    profile->port = server_.port();
    profile->username = server_.user();
    profile->resolution = resolution;
    profile->auto_reconnect = false;
    profile->clipboard = clipboard;
    view_ = std::make_unique<RdpView>(profile, server_.password());
    view_->resize(size);
    spy_ = std::make_unique<QSignalSpy>(view_.get(), &SessionView::state_changed);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!spy_->isEmpty() && states(*spy_).last() != "Connecting…", CONNECT_TIMEOUT_MS);
    QCOMPARE(states(*spy_), QStringList({"Connecting…", "Connected"}));
    QVERIFY(host());
    QVERIFY(view_->is_connected());
    QTRY_VERIFY_WITH_TIMEOUT(canvas()->desktop().size() == QSize(server_.screen_width(), server_.screen_height()) &&
                                 close_to(canvas()->desktop().pixel(10, 10), QUARTERS[0]),
                             CONNECT_TIMEOUT_MS);
}

QRgb FreeRdpSessionTest::shown_at(const QImage& tab, QPoint desktop_point) const
{
    const QRect shown = canvas()->desktop_rect();
    const QPoint in_canvas(shown.x() + desktop_point.x() * shown.width() / server_.screen_width(),
                           shown.y() + desktop_point.y() * shown.height() / server_.screen_height());
    return tab.pixel(canvas()->mapTo(view_.get(), in_canvas));
}

QStringList FreeRdpSessionTest::probe_says_since(int line) { return server_.probe_lines().mid(line); }

// The keys the probe saw, leaving out the presses of the modifiers themselves.
QStringList FreeRdpSessionTest::keys_since(int line)
{
    static const QRegularExpression modifier("^key ((Shift|Control|Alt|Meta)_[LR]|ISO_Level3_Shift) ");
    QStringList keys;
    for (const QString& said : probe_says_since(line)) {
        if (!modifier.match(said).hasMatch())
            keys << said;
    }
    return keys;
}

void FreeRdpSessionTest::first_frame_shows_the_shared_screen_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("scaled");
    QTest::addColumn<bool>("clipboard");
    QTest::newRow("fixed size, whole") << "1024x768" << QSize(1200, 900) << false << true;
    // Without a channel to open, this server sends nothing until asked for the desktop.
    QTest::newRow("fixed size, no clipboard") << "1024x768" << QSize(1200, 900) << false << false;
    QTest::newRow("fit window, scaled down") << "Fit window" << QSize(700, 500) << true << true;
    QTest::newRow("fit window, scaled up") << "Fit window" << QSize(1400, 900) << true << true;
}

void FreeRdpSessionTest::first_frame_shows_the_shared_screen()
{
    QFETCH(QString, resolution);
    QFETCH(QSize, size);
    QFETCH(bool, scaled);
    QFETCH(bool, clipboard);
    open_connected(resolution, size, clipboard);
    QCOMPARE(canvas()->smart_sizing(), scaled);
    const QRect shown = canvas()->desktop_rect();
    if (scaled) {
        // The whole desktop in the tab, its aspect kept.
        QVERIFY(shown.width() == size.width() || shown.height() == size.height());
        QVERIFY(qAbs(shown.width() * 768 - shown.height() * 1024) <= 1024);
    } else {
        QCOMPARE(shown.size(), QSize(1024, 768));
    }
    const QImage tab = view_->grab().toImage();
    const int w = server_.screen_width();
    const int h = server_.screen_height();
    QTRY_VERIFY(close_to(shown_at(view_->grab().toImage(), QPoint(w / 4, h / 4)), QUARTERS[0]));
    QVERIFY(close_to(shown_at(tab, QPoint(3 * w / 4, h / 4)), QUARTERS[1]));
    QVERIFY(close_to(shown_at(tab, QPoint(w / 4, 3 * h / 4)), QUARTERS[2]));
    QVERIFY(close_to(shown_at(tab, QPoint(3 * w / 4, 3 * h / 4)), QUARTERS[3]));
}

void FreeRdpSessionTest::keys_arrive_on_the_server_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("line");
    // The probe prints the X key symbol and the modifier state (Shift 1, Control 4, Alt 8).
    QTest::newRow("letter") << int(Qt::Key_A) << 0 << "key a 0";
    QTest::newRow("shifted letter") << int(Qt::Key_Q) << int(Qt::ShiftModifier) << "key Q 1";
    QTest::newRow("digit") << int(Qt::Key_7) << 0 << "key 7 0";
    QTest::newRow("function key") << int(Qt::Key_F5) << 0 << "key F5 0";
    QTest::newRow("arrow") << int(Qt::Key_Left) << 0 << "key Left 0";
    QTest::newRow("control letter") << int(Qt::Key_C) << int(Qt::ControlModifier) << "key c 4";
    QTest::newRow("Ctrl+Alt+End is Ctrl+Alt+Del") << int(Qt::Key_End)
                                                   << int(Qt::ControlModifier | Qt::AltModifier)
                                                   << "key Delete 12";
}

void FreeRdpSessionTest::keys_arrive_on_the_server()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, line);
    open_connected("1024x768", QSize(1100, 820));
    QTRY_VERIFY(canvas()->hasFocus());
    const int before = server_.probe_lines().size();
    QTest::keyClick(canvas(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // A plain key afterwards shows that the modifiers were let go again.
    QTest::keyClick(canvas(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(keys_since(before), QStringList({line, "key space 0"}), 15000);
}

// The Remote Desktop client's own key for full screen goes to the window, never to the server.
void FreeRdpSessionTest::ctrl_alt_break_asks_for_full_screen()
{
    open_connected("1024x768", QSize(1100, 820));
    QTRY_VERIFY(canvas()->hasFocus());
    QSignalSpy asked(view_.get(), &SessionView::full_screen_toggle_requested);
    const int before = server_.probe_lines().size();
    QTest::keyClick(canvas(), Qt::Key_Pause, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(asked.size(), 1);
    // Keys go on to the server as before, with no modifier left held.
    QTest::keyClick(canvas(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(keys_since(before), QStringList({"key space 0"}), 15000);
    QCOMPARE(asked.size(), 1);
}

// On a German layout the right Alt is AltGr, and AltGr with the Q key types "@": the server
// must see the right Alt, not the left one, held while Q goes down.
void FreeRdpSessionTest::altgr_text_arrives_on_the_server()
{
    QVERIFY2(set_layout(server_.display(), "de"), "setxkbmap cannot set the layout of the shared display");
    struct BackToUs {
        QString display;
        ~BackToUs() { set_layout(display, "us"); }
    } back_to_us{server_.display()};
    open_connected("1024x768", QSize(1100, 820));
    QTRY_VERIFY(canvas()->hasFocus());
    const int before = server_.probe_lines().size();
    QTest::sendKeyEvent(QTest::Press, canvas(), Qt::Key_AltGr, QString(), Qt::NoModifier);
    QTest::keyClick(canvas(), Qt::Key_Q);
    QTest::sendKeyEvent(QTest::Release, canvas(), Qt::Key_AltGr, QString(), Qt::NoModifier);
    QTest::keyClick(canvas(), Qt::Key_Space);
    // 128: the modifier AltGr sets on this layout (Mod5).
    QTRY_COMPARE_WITH_TIMEOUT(keys_since(before), QStringList({"key at 128", "key space 0"}), 15000);
}

void FreeRdpSessionTest::mouse_arrives_on_the_server_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QSize>("size");
    QTest::newRow("whole") << "1024x768" << QSize(1100, 820);
    QTest::newRow("scaled") << "Fit window" << QSize(640, 480);
}

void FreeRdpSessionTest::mouse_arrives_on_the_server()
{
    QFETCH(QString, resolution);
    QFETCH(QSize, size);
    open_connected(resolution, size);
    const QRect shown = canvas()->desktop_rect();
    const QPoint at = shown.topLeft() + QPoint(shown.width() * 3 / 4, shown.height() / 3);
    const QPoint desktop = canvas()->to_desktop(at);
    const int before = server_.probe_lines().size();
    QTest::mouseMove(canvas(), at);
    QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseClick(canvas(), Qt::RightButton, Qt::NoModifier, at);
    QWheelEvent wheel(at, canvas()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas(), &wheel);
    const QString place = QString("%1 %2").arg(desktop.x()).arg(desktop.y());
    QTRY_COMPARE_WITH_TIMEOUT(probe_says_since(before),
                              QStringList({"button 1 " + place, "button 3 " + place, "button 4 " + place}),
                              15000);
}

void FreeRdpSessionTest::focus_follows_the_connected_tab()
{
    open_connected("1024x768", QSize(1100, 820));
    QTRY_VERIFY(canvas()->hasFocus());
    QVERIFY(view_->client->hasFocus());
}

void FreeRdpSessionTest::manual_disconnect_ends_the_server_session()
{
    open_connected("Fit window", QSize(800, 600));
    QTRY_COMPARE_WITH_TIMEOUT(server_.open_connections(), 1, 15000);
    QCOMPARE(states(*spy_), QStringList({"Connecting…", "Connected"}));
    view_->disconnect_session();
    // The event loop deletes the control the view let go before it hears anything the
    // connection reports later; outside a loop that has to be asked for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(states(*spy_), QStringList({"Connecting…", "Connected", "Disconnected"}));
    QTRY_COMPARE_WITH_TIMEOUT(server_.open_connections(), 0, 15000);
    QVERIFY(!view_->client);
    QTest::qWait(3000);  // longer than a reconnect would wait
    QCOMPARE(states(*spy_), QStringList({"Connecting…", "Connected", "Disconnected"}));
    QCOMPARE(server_.open_connections(), 0);
}

KESTRUNE_TEST_MAIN(FreeRdpSessionTest)
#include "test_freerdp_session.moc"
