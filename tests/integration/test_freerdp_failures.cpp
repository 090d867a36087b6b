#include "platform/linux/freerdp_log.h"
#include "rdp/rdp_certificate_check.h"
#include "rdp/rdp_known_certificates.h"
#include "rdp/rdp_view.h"
#include "secrets/credential_store.h"
#include "support/loopback_listener.h"
#include "support/rdp_server_fixture.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QLabel>
#include <QSignalSpy>

namespace {

const int CONNECT_TIMEOUT_MS = 30000;
const QString WRONG_PASSWORD = "Wrong-pw-7719";

QStringList states(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(1).toString();
    return out;
}

QStringList& logged()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler previous_handler = nullptr;

void keep_messages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    logged() << text;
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
    void wrong_password_fails_and_reconnects_three_times();
    void closed_port_is_unreachable();
    void unknown_name_is_not_found();
    void server_stopped_mid_session_reconnects();

private:
    ConnectionPtr profile(int port) const;
    void open(ConnectionPtr profile, const QString& password);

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
    QCOMPARE(int(dialogs::script::asked().size()), 0);
    dialogs::script::end();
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

void FreeRdpFailuresTest::wrong_password_fails_and_reconnects_three_times()
{
    const ConnectionPtr p = profile(server_.port());
    save_password(*p, WRONG_PASSWORD);
    open(p, WRONG_PASSWORD);
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_).mid(0, 2), QStringList({"Connecting…", "Authentication failed"}),
                              CONNECT_TIMEOUT_MS);
    QCOMPARE(view_->placeholder->text(), QString("Authentication failed\nReconnecting 1/3…"));
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_).count("Authentication failed"), 4, 4 * CONNECT_TIMEOUT_MS);
    QCOMPARE(view_->placeholder->text(), QString("Authentication failed"));
    QTest::qWait(3500);  // a fourth reconnect would have started by now
    QStringList expected;
    for (int attempt = 0; attempt < 4; ++attempt)
        expected << "Connecting…" << "Authentication failed";
    QCOMPARE(states(*spy_), expected);
    QVERIFY(!view_->is_connected());
    for (const QString& line : logged())
        QVERIFY2(!line.contains(WRONG_PASSWORD), qPrintable(line));
}

void FreeRdpFailuresTest::closed_port_is_unreachable()
{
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
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_).mid(2, 1), QStringList({"Connection closed"}), CONNECT_TIMEOUT_MS);
    QCOMPARE(view_->placeholder->text(), QString("Connection closed\nReconnecting 1/3…"));
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    QTRY_COMPARE_WITH_TIMEOUT(states(*spy_).last(), QString("Connected"), 3 * CONNECT_TIMEOUT_MS);
    QCOMPARE(states(*spy_).mid(0, 4), QStringList({"Connecting…", "Connected", "Connection closed", "Connecting…"}));
    QVERIFY(view_->is_connected());
    QCOMPARE(view_->retries, 0);
}

KESTRUNE_TEST_MAIN(FreeRdpFailuresTest)
#include "test_freerdp_failures.moc"
