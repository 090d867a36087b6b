/*
 * Checks, row by row, the number rdp_disconnect_code gives for each SessionEnd and the text
 * rdp_reason shows for that number. A SessionEnd pairs a FreeRDP last error with a server
 * error-info value and up to three flags, and the rows show that the same error can give different
 * codes depending on those flags. Named ends map to fixed texts; others give "Disconnected (RDP
 * code N)" with the number itself.
 */
#include "platform/linux/freerdp_disconnect_code.h"
#include "rdp/rdp_view.h"
#include "support/test_environment.h"

#include <freerdp/error.h>

using platform::linux_backend::SessionEnd;
using platform::linux_backend::rdp_disconnect_code;

// Registered so SessionEnd can be a QTest data column.
Q_DECLARE_METATYPE(SessionEnd)

// How the ends FreeRDP reports become the control's disconnect codes, and so the view's texts.
class FreeRdpDisconnectCodesTest : public QObject {
    Q_OBJECT
private slots:
    void code_and_text_data();
    void code_and_text();
};

void FreeRdpDisconnectCodesTest::code_and_text_data()
{
    QTest::addColumn<SessionEnd>("end");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Failures leave the third field false and drops set it, so one error can be read two ways, as
    // "TCP refused" and "server went away" show.
    const auto failed = [](uint32_t error) { return SessionEnd{error, 0, false, false}; };
    const auto dropped = [](uint32_t error, uint32_t info) { return SessionEnd{error, info, true, false}; };

    // With the fourth field set, a cancelled connect gives code 1 whether or not the third field
    // is set.
    QTest::newRow("the user's disconnect") << SessionEnd{FREERDP_ERROR_CONNECT_CANCELLED, 0, true, true}
                                           << 1 << "User disconnected";
    QTest::newRow("the user's disconnect while connecting")
        << SessionEnd{FREERDP_ERROR_CONNECT_CANCELLED, 0, false, true} << 1 << "User disconnected";
    // A disconnect started on the server arrives as info with no error and still gives the user's
    // code 1.
    QTest::newRow("disconnected on the server") << dropped(0, ERRINFO_RPC_INITIATED_DISCONNECT_BY_USER)
                                                << 1 << "User disconnected";
    QTest::newRow("logged off") << dropped(0, ERRINFO_LOGOFF_BY_USER) << 2 << "User logged off";
    QTest::newRow("logged off by an administrator") << dropped(0, ERRINFO_RPC_INITIATED_LOGOFF) << 2
                                                    << "User logged off";
    QTest::newRow("idle") << dropped(0, ERRINFO_IDLE_TIMEOUT) << 3 << "Idle timeout";
    // Idle time gives code 3 from either source, the info value or the last error.
    QTest::newRow("idle, as the last error")
        << dropped(FREERDP_ERROR_IDLE_TIMEOUT, 0) << 3 << "Idle timeout";
    QTest::newRow("refused by the server") << failed(FREERDP_ERROR_SERVER_DENIED_CONNECTION) << 7
                                           << "Server denied the connection";
    // A licence refusal after connecting shares code 7 with refusals during negotiation.
    QTest::newRow("no licence") << dropped(0, ERRINFO_LICENSE_NO_LICENSE) << 7
                                << "Server denied the connection";
    QTest::newRow("protocol refused") << failed(FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED) << 7
                                      << "Server denied the connection";
    QTest::newRow("TCP refused") << failed(FREERDP_ERROR_CONNECT_TRANSPORT_FAILED) << 260
                                 << "Server unreachable";
    QTest::newRow("connect failed") << failed(FREERDP_ERROR_CONNECT_FAILED) << 260 << "Server unreachable";
    QTest::newRow("wrong password") << failed(FREERDP_ERROR_CONNECT_LOGON_FAILURE) << 516
                                    << "Authentication failed";
    QTest::newRow("authentication") << failed(FREERDP_ERROR_AUTHENTICATION_FAILED) << 516
                                    << "Authentication failed";
    // The fifth field, set only in this row, turns the transport failure that otherwise gives 260
    // into 516.
    QTest::newRow("dropped during NLA") << SessionEnd{FREERDP_ERROR_CONNECT_TRANSPORT_FAILED, 0, false, false, true}
                                        << 516 << "Authentication failed";
    QTest::newRow("name not found") << failed(FREERDP_ERROR_DNS_NAME_NOT_FOUND) << 2308 << "DNS name not found";
    QTest::newRow("resolver failed") << failed(FREERDP_ERROR_DNS_ERROR) << 2308 << "DNS name not found";
    QTest::newRow("account disabled") << failed(FREERDP_ERROR_CONNECT_ACCOUNT_DISABLED) << 2823
                                      << "Account restrictions prevented sign-in";
    QTest::newRow("password expired") << failed(FREERDP_ERROR_CONNECT_PASSWORD_EXPIRED) << 2823
                                      << "Account restrictions prevented sign-in";
    QTest::newRow("no remote sign-in right") << dropped(0, ERRINFO_SERVER_INSUFFICIENT_PRIVILEGES) << 2823
                                             << "Account restrictions prevented sign-in";
    // With the third field set, a transport failure gives 0, not the 260 of "TCP refused"; a drop
    // with no error and no info also gives 0.
    QTest::newRow("server went away") << dropped(FREERDP_ERROR_CONNECT_TRANSPORT_FAILED, 0) << 0
                                      << "Connection closed";
    QTest::newRow("server closed cleanly") << dropped(0, 0) << 0 << "Connection closed";
    // Info values without a name of their own pass through as the code, and the text shows that
    // number.
    QTest::newRow("other session took over") << dropped(0, ERRINFO_DISCONNECTED_BY_OTHER_CONNECTION) << 5
                                             << "Disconnected (RDP code 5)";
    QTest::newRow("server protocol error") << dropped(0, ERRINFO_UNKNOWN_PDU_TYPE) << 4298
                                           << "Disconnected (RDP code 4298)";
    // An unnamed error passes through too; the expected code and text are built from the constant
    // so the row holds whatever its value is.
    QTest::newRow("TLS failed") << failed(FREERDP_ERROR_TLS_CONNECT_FAILED)
                                << int(FREERDP_ERROR_TLS_CONNECT_FAILED)
                                << QString("Disconnected (RDP code %1)").arg(FREERDP_ERROR_TLS_CONNECT_FAILED);
}

void FreeRdpDisconnectCodesTest::code_and_text()
{
    QFETCH(SessionEnd, end);
    QFETCH(int, code);
    QFETCH(QString, text);
    // The text is looked up from the expected code, so a wrong code fails here before the text is
    // checked.
    QCOMPARE(rdp_disconnect_code(end), code);
    QCOMPARE(rdp_reason(code), text);
}

KESTRUNE_GUILESS_TEST_MAIN(FreeRdpDisconnectCodesTest)
#include "test_freerdp_disconnect_codes.moc"
