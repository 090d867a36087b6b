/*
 * Drives RDP views against a real server through failures: a wrong password, a closed port, an
 * unknown name, and a server stopped mid-session. Each test checks the state sequence from
 * state_changed, the placeholder text and the reconnect controls. Before each test the server's
 * fingerprint is stored as known, so no certificate question arises. Cleanup checks that no dialog
 * was asked and starts the server again. A message handler records every logged line, so the
 * wrong-password test can check that none of them carries the password.
 */
#include "platform/linux/freerdp_log.h"
#include "rdp/rdp_certificate_check.h"
#include "rdp/rdp_known_certificates.h"
#include "rdp/rdp_view.h"
#include "secrets/credential_store.h"
#include "support/loopback_listener.h"
#include "support/rdp_server_fixture.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

namespace {

const int CONNECT_TIMEOUT_MS = 30000;
// A distinctive text, so finding it in a logged line can only mean the password itself appeared
// there.
const QString WRONG_PASSWORD = "Wrong-pw-7719";

QStringList states(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(1).toString();
    return out;
}

// The line freerdp-shadow-cli logs for each logon it refuses.
int failed_logons(const RdpServerFixture& server)
{
    // Counts matches across the whole server log; callers take the difference between counts
    // before and after an attempt.
    return server.server_log().count("client authentication failure");
}

QStringList& logged()
{
    // A function-local static, filled by keep_messages and cleared in init.
    static QStringList lines;
    return lines;
}

QtMessageHandler previous_handler = nullptr;

void keep_messages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    logged() << text;
    // Each message is passed on to the earlier handler, so the usual output is kept.
    if (previous_handler)
        previous_handler(type, context, text);
}

}  // namespace

// How a Remote Desktop tab ends against a real server: the texts it shows and the reconnects
// that follow.
class FreeRdpFailuresTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void wrong_password_is_tried_once();
    void closed_port_is_unreachable();
    void unknown_name_is_not_found();
    void server_stopped_mid_session_reconnects();

private:
    ConnectionPtr profile(int port) const;
    void open(ConnectionPtr profile, const QString& password);
    // Failed logons the server logs for one attempt of xfreerdp with that password, the client
    // a user would run instead.
    int failed_logons_of_xfreerdp(const QString& password);
    // Waits until the server holds no connection: whatever it logs about them is logged.
    bool wait_until_server_idle();

    RdpServerFixture server_;
    std::unique_ptr<RdpView> view_;
    std::unique_ptr<QSignalSpy> spy_;
};

void FreeRdpFailuresTest::initTestCase()
{
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    install_rdp_certificate_check();
    // FreeRDP's own lines are looked at too: none may carry the password.
    QLoggingCategory::setFilterRules("kestrune.rdp.warning=true");
    previous_handler = qInstallMessageHandler(keep_messages);
}

void FreeRdpFailuresTest::init()
{
    test_environment().clear_data();
    RdpKnownCertificates store;
    // Trusting the fixture's fingerprint up front keeps certificate questions out of these tests,
    // which the zero-question check in cleanup relies on.
    store.add(rdp_certificate_entry_name(server_.host(), server_.port()), server_.certificate_fingerprint());
    store.save(rdp_certificates_path());
    dialogs::script::begin();
    logged().clear();
}

void FreeRdpFailuresTest::cleanup()
{
    if (view_)
        view_->disconnect_session();
    spy_.reset();
    view_.reset();
    // No test may have raised any dialog.
    QCOMPARE(int(dialogs::script::asked().size()), 0);
    dialogs::script::end();
    // Brings the server back for the next test, since server_stopped_mid_session_reconnects stops
    // it.
    QVERIFY2(server_.start(), qPrintable(server_.error()));
}

ConnectionPtr FreeRdpFailuresTest::profile(int port) const
{
    auto p = std::make_shared<Connection>("shared desktop", server_.host());
    p->port = port;
    p->username = server_.user();
    return p;
}

void FreeRdpFailuresTest::open(ConnectionPtr profile, const QString& password)
{
    view_ = std::make_unique<RdpView>(profile, password);
    view_->resize(900, 700);
    spy_ = std::make_unique<QSignalSpy>(view_.get(), &SessionView::state_changed);
    view_->show();
}

int FreeRdpFailuresTest::failed_logons_of_xfreerdp(const QString& password)
{
    const int before = failed_logons(server_);
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", server_.display());
    environment.insert("HOME", test_environment().home());
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    // /cert:ignore skips the certificate check, so only the logon itself can be refused.
    client.start("xfreerdp", {QString("/v:%1:%2").arg(server_.host()).arg(server_.port()), "/u:" + server_.user(),
                              "/p:" + password, "/cert:ignore"});
    // -1 marks a client that did not start or did not finish, or a server that stayed busy; the
    // caller's > 0 check fails on it.
    if (!client.waitForStarted(10000) || !client.waitForFinished(CONNECT_TIMEOUT_MS))
        return -1;
    if (!wait_until_server_idle())
        return -1;
    // The difference is taken only once the server holds no connection, so its lines for this
    // attempt are already written.
    return failed_logons(server_) - before;
}

bool FreeRdpFailuresTest::wait_until_server_idle()
{
    QDeadlineTimer deadline(CONNECT_TIMEOUT_MS);
    while (server_.open_connections() > 0 && !deadline.hasExpired())
        QTest::qWait(50);
    return server_.open_connections() == 0;
}

void FreeRdpFailuresTest::wrong_password_is_tried_once()
{
    // The baseline is the number of failed logons the server logs for one xfreerdp attempt, which
    // can be more than one.
    const int xfreerdp = failed_logons_of_xfreerdp(WRONG_PASSWORD);
    QVERIFY2(xfreerdp > 0, "xfreerdp made no attempt the server refused");
    const ConnectionPtr p = profile(server_.port());
    // A saved password and reconnecting switched on: what once made the view try three more times.
    save_password(*p, WRONG_PASSWORD);
    const int before = failed_logons(server_);
    open(p, WRONG_PASSWORD);
    QSignalSpy refused(view_.get(), &SessionView::credentials_refused);
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_), QStringList({"Connecting…", "Authentication failed"}), CONNECT_TIMEOUT_MS);
    QCOMPARE(view_->placeholder->text(), QString("Authentication failed"));
    // No automatic reconnect is scheduled after a refused logon.
    QVERIFY(!view_->reconnect_timer->isActive());
    QCOMPARE(refused.size(), 1);
    QVERIFY(view_->can_reconnect());
    QVERIFY(view_->reconnect_button->isVisible());
    QVERIFY(!view_->is_connected());
    QVERIFY(wait_until_server_idle());
    // Counted after the server is idle. The result must be at least one and no more than one
    // xfreerdp attempt produces, so the view made a single attempt rather than repeats.
    const int product = failed_logons(server_) - before;
    qInfo("failed logons for one connect: %d; for one xfreerdp attempt: %d", product, xfreerdp);
    QVERIFY2(product >= 1 && product <= xfreerdp, qPrintable(QString("%1 against %2").arg(product).arg(xfreerdp)));
    QCOMPARE(states(*spy_), QStringList({"Connecting…", "Authentication failed"}));
    for (const QString& line : logged())
        QVERIFY2(!line.contains(WRONG_PASSWORD), qPrintable(line));

    // Reconnect with the right password: the same view logs in.
    view_->reconnect(server_.password());
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_).last(), QString("Connected"), CONNECT_TIMEOUT_MS);
    QVERIFY(view_->is_connected());
    QVERIFY(!view_->reconnect_button->isVisible());
}

void FreeRdpFailuresTest::closed_port_is_unreachable()
{
    // The listener's port is released when it goes out of scope, which leaves a port with nothing
    // listening on it.
    int closed = 0;
    {
        LoopbackListener listener;
        closed = listener.port();
    }
    open(profile(closed), server_.password());
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_), QStringList({"Connecting…", "Server unreachable"}), CONNECT_TIMEOUT_MS);
    QCOMPARE(view_->placeholder->text(), QString("Server unreachable"));
}

void FreeRdpFailuresTest::unknown_name_is_not_found()
{
    ConnectionPtr p = profile(server_.port());
    // Names under .invalid never resolve.
    p->host = "no-such-host.invalid";
    open(p, server_.password());
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_), QStringList({"Connecting…", "DNS name not found"}), CONNECT_TIMEOUT_MS);
}

void FreeRdpFailuresTest::server_stopped_mid_session_reconnects()
{
    const ConnectionPtr p = profile(server_.port());
    save_password(*p, server_.password());
    open(p, server_.password());
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_), QStringList({"Connecting…", "Connected"}), CONNECT_TIMEOUT_MS);
    server_.stop_server();
    // Waits for the third state to be Connection closed; mid returns an empty list until that
    // state exists.
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_).mid(2, 1), QStringList({"Connection closed"}), CONNECT_TIMEOUT_MS);
    // The first of three retries is shown under the reason.
    QCOMPARE(view_->placeholder->text(), QString("Connection closed\nReconnecting 1/3…"));
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    // Allows three connect timeouts for the retries to reach the restarted server.
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_).last(), QString("Connected"), 3 * CONNECT_TIMEOUT_MS);
    QCOMPARE(states(*spy_).mid(0, 4), QStringList({"Connecting…", "Connected", "Connection closed", "Connecting…"}));
    QVERIFY(view_->is_connected());
    // A successful reconnect resets the retry count to zero.
    QCOMPARE(view_->retries, 0);
}

KESTRUNE_TEST_MAIN(FreeRdpFailuresTest)
#include "test_freerdp_failures.moc"
