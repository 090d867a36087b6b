/*
 * Runs itself as a child process that connects a FreeRdpHost to a server fixture, disconnects,
 * deletes the host and waits for all sessions, then leaves the scope that destroys the application
 * object. The parent only checks that this child ends normally with code 0 within a minute. Exit
 * code 3 marks a connect that timed out, and exit code 4 marks a session wait that timed out.
 */
#include "platform/linux/freerdp_host.h"
#include "platform/linux/freerdp_session.h"
#include "platform/rdp_certificate.h"
#include "support/rdp_server_fixture.h"
#include "support/test_environment.h"

#include <QProcess>
#include <QVBoxLayout>

#include <cstring>

using platform::linux_backend::FreeRdpHost;
using platform::linux_backend::FreeRdpSession;

namespace {

// As the first argument, this selects the child path in main; the second argument is the server
// port.
const char CHILD[] = "--end-with-a-session";

// The program's side: a session that ends after its control is gone, with its last reports
// still queued when the application object is destroyed, as when the window closes at exit.
int end_with_a_session(int argc, char** argv)
{
    test_environment();
    // argv[2] is the port; main calls this only when argc >= 3.
    const int port = std::atoi(argv[2]);
    {
        QApplication app(argc, argv);
        // Every certificate is accepted, so the connect depends on no prompt.
        platform::set_rdp_certificate_check([](QWidget*, const platform::RdpServerCertificate&) { return true; });
        auto* host = new FreeRdpHost(nullptr);
        host->set_control("MsTscAx.MsTscAx");
        host->set_property("Server", "127.0.0.1");
        host->set_property("RDPPort", port);
        host->set_property("UserName", RdpServerFixture::user());
        host->set_property("ClearTextPassword", RdpServerFixture::password());
        host->show();
        host->dynamic_call("Connect()");
        if (!QTest::qWaitFor([host] { return host->get_property("Connected").toInt() == 1; }, 30000))
            return 3;
        host->dynamic_call("Disconnect()");
        // The host is deleted right after Disconnect, so the session ends with no control left to
        // receive its reports.
        delete host;
        // Waits up to 15 seconds for the sessions to finish; the block ending below then destroys
        // the application while their reports may still be queued.
        if (!FreeRdpSession::wait_for_all(15000))
            return 4;
    }
    return 0;
}

}  // namespace

// The application ends while a Remote Desktop session has reports in flight.
class FreeRdpExitTest : public QObject {
    Q_OBJECT
private slots:
    void application_ends_with_reports_queued();
};

void FreeRdpExitTest::application_ends_with_reports_queued()
{
    RdpServerFixture server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {CHILD, QString::number(server.port())});
    QVERIFY(child.waitForStarted(10000));
    // A hang in the child shows up as a timeout here, and the child is killed so it does not
    // outlive the test.
    const bool ended = child.waitForFinished(60000);
    if (!ended)
        child.kill();
    QVERIFY2(ended, "the program hung at its end");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], CHILD) == 0)
        return end_with_a_session(argc, argv);
    test_environment();
    QApplication app(argc, argv);
    FreeRdpExitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_freerdp_exit.moc"
