/*
 * Connects an RdpView through a one-hop JumpHostRoute to freerdp-shadow-cli started inside the
 * topology's network namespace, so the desktop can only be reached through the bastion's relay.
 * initTestCase starts the topology, skipping the suite when it cannot, then starts the server
 * inside it. Each test builds its profile with desktop(), attaches the route, scripts the dialogs
 * and watches state_changed. One test follows a good connection down to the loopback listener the
 * route opens and checks it closes with the session; the other checks that a hop with a missing
 * key file is named in the final state.
 */
#include "platform/linux/freerdp_host.h"
#include "platform/linux/remote_canvas.h"
#include "rdp/rdp_certificate_check.h"
#include "rdp/rdp_known_certificates.h"
#include "rdp/rdp_view.h"
#include "sessions/jump_host_route.h"
#include "support/jump_topology.h"
#include "support/rdp_server_fixture.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QFile>
#include <QSignalSpy>
#include <QWidget>

namespace {

const int CONNECT_TIMEOUT_MS = 60000;

QStringList states(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(1).toString();
    return out;
}

// The addresses, in the kernel's hexadecimal form, that TCP listeners on `port` are bound to.
QStringList loopback_listeners(int port)
{
    QStringList found;
    for (const QString& table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(table);
        // A table that cannot be opened, such as tcp6 on a host without IPv6, is skipped rather
        // than failing.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            // Column 3 is the socket state in hexadecimal, and 0A is the kernel's listening state;
            // connected or closing sockets on the same port are ignored.
            if (fields.size() < 4 || fields[3] != "0A")
                continue;
            if (fields[1].split(':').value(1).toInt(nullptr, 16) == port)
                found << QString::fromLatin1(fields[1].split(':').value(0));
        }
    }
    return found;
}

}  // namespace

// A Remote Desktop session through a jump host to freerdp-shadow-cli in a network namespace that
// only the bastion's relayed port leads into.
class FreeRdpThroughJumpHostTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connects_through_the_bastion_on_a_loopback_port();
    void failing_jump_host_is_named();

private:
    ConnectionPtr desktop() const;

    JumpTopology net_;
    RdpServerFixture server_;
    QWidget window_;
};

void FreeRdpThroughJumpHostTest::initTestCase()
{
    if (!net_.start())
        QSKIP(qPrintable("No jump host topology here: " + net_.error()));
    NetworkNamespace* inside = &net_.net;
    // The server is launched through the namespace's launcher, and its readiness is judged by
    // whether a port is accepted inside the namespace, since the test's own network cannot reach
    // it.
    server_.run_with(net_.net.launcher(), [inside](int port) { return inside->accepts(port); });
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    install_rdp_certificate_check();
    // Without this, an SSH agent from the environment could take part in the bastion hop.
    qunsetenv("SSH_AUTH_SOCK");
}

void FreeRdpThroughJumpHostTest::init()
{
    test_environment().clear_data();
    net_.trust_all();
    dialogs::script::begin();
}

void FreeRdpThroughJumpHostTest::cleanup() { dialogs::script::end(); }

ConnectionPtr FreeRdpThroughJumpHostTest::desktop() const
{
    auto profile = std::make_shared<Connection>("desktop behind the bastion", server_.host());
    profile->port = server_.port();
    profile->username = server_.user();
    // No reconnect, so a failure ends in a single final state that the tests can read.
    profile->auto_reconnect = false;
    profile->resolution = "1024x768";
    return profile;
}

void FreeRdpThroughJumpHostTest::connects_through_the_bastion_on_a_loopback_port()
{
    const ConnectionPtr profile = desktop();
    RdpView view(profile, server_.password());
    view.use_route(new JumpHostRoute({JumpHop{*net_.bastion_profile(), true}}, *profile, &window_));
    QSignalSpy spy(&view, &SessionView::state_changed);
    // The server's certificate is asked about under the server's own name, not the port's.
    dialogs::script::yes();
    view.resize(1100, 850);
    view.show();
    // More than two states without "Connected" means the attempt ended some other way, so the wait
    // stops early and the states are printed.
    QTRY_VERIFY_WITH_TIMEOUT(states(spy).contains("Connected") || states(spy).size() > 2, CONNECT_TIMEOUT_MS);
    QVERIFY2(states(spy).contains("Connected"), qPrintable(states(spy).join(" | ")));
    QCOMPARE(dialogs::script::asked().size(), std::size_t(1));
    QVERIFY2(dialogs::script::asked().front().text.startsWith(
                 QString("First connection to [127.0.0.1]:%1.").arg(server_.port())),
             qPrintable(dialogs::script::asked().front().text));
    const RdpKnownCertificates store = RdpKnownCertificates::load(rdp_certificates_path());
    QCOMPARE(store.lookup(rdp_certificate_entry_name("127.0.0.1", server_.port())),
             std::optional<QString>(server_.certificate_fingerprint()));
    // FreeRDP was handed a port on 127.0.0.1, bound to the loopback address only.
    const QVariant server = view.client->get_property("Server");
    QCOMPARE(server.toString(), QString("127.0.0.1"));
    const int loopback_port = view.client->get_property("RDPPort").toInt();
    // The port FreeRDP was handed is the route's local forward, never the server's own port.
    QVERIFY(loopback_port != server_.port());
    QCOMPARE(loopback_listeners(loopback_port), QStringList{"0100007F"});
    QVERIFY(net_.bastion.log().contains("direct-tcpip"));

    view.disconnect_session();
    // Closed with the session.
    QTRY_VERIFY_WITH_TIMEOUT(loopback_listeners(loopback_port).isEmpty(), 15000);
}

void FreeRdpThroughJumpHostTest::failing_jump_host_is_named()
{
    const ConnectionPtr profile = desktop();
    ConnectionPtr bastion = net_.bastion_profile();
    // Appending ".absent" makes the key path one that does not exist, so the hop fails before any
    // SSH exchange.
    bastion->ssh_key_path = net_.key() + ".absent";
    RdpView view(profile, server_.password());
    view.use_route(new JumpHostRoute({JumpHop{*bastion, true}}, *profile, &window_));
    QSignalSpy spy(&view, &SessionView::state_changed);
    view.show();
    // Connecting and then the failure: the last of at least two states carries the error text.
    QTRY_VERIFY_WITH_TIMEOUT(states(spy).size() >= 2, CONNECT_TIMEOUT_MS);
    QCOMPARE(states(spy).last(), QString("Jump host bastion (127.0.0.1:%1): Key file not found: %2")
                                     .arg(net_.bastion_port())
                                     .arg(bastion->ssh_key_path));
    QVERIFY(!view.is_connected());
}

KESTRUNE_TEST_MAIN(FreeRdpThroughJumpHostTest)
#include "test_freerdp_through_jump_host.moc"
