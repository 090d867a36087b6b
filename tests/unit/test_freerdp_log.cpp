/*
 * Checks that FreeRDP's WLog output, once route_freerdp_log has run, lands only in a Qt logging
 * category: it never reaches stdout or stderr, it is dropped unless that category's warnings are
 * switched on, and registered secrets are masked. A message handler installed once collects every
 * Qt message with its category into a static list. cleanup resets the filter rules and empties
 * that list after each test, so each test starts with the category off.
 */
#include "platform/linux/freerdp_log.h"
#include "support/test_environment.h"

#include <winpr/wlog.h>

#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

using namespace platform::linux_backend;

namespace {

QStringList& caught()
{
    // Function-local static so the plain-function handler can reach it; it lives for the whole run
    // and is emptied only by cleanup.
    static QStringList lines;
    return lines;
}

void catch_messages(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    caught() << QString(context.category) + ": " + text;
}

// Everything the process writes to its standard output and error while `action` runs.
QByteArray printed_during(const std::function<void()>& action)
{
    // When no temporary file opens, the marker text differs from an empty result, so a test
    // expecting silence fails rather than passes.
    QTemporaryFile capture;
    if (!capture.open())
        return "(cannot capture)";
    // Flushing first keeps earlier buffered text out of the capture; flushing after the action
    // keeps what it printed from escaping past the restore.
    std::fflush(stdout);
    std::fflush(stderr);
    // Copies of the real descriptors, used to put 1 and 2 back and then closed.
    const int out = ::dup(1);
    const int err = ::dup(2);
    ::dup2(capture.handle(), 1);
    ::dup2(capture.handle(), 2);
    action();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(out);
    ::close(err);
    // The writes advanced the shared file offset, so the file is read again from its start.
    capture.seek(0);
    return capture.readAll();
}

void log_freerdp(DWORD level, const char* text)
{
    // The text goes in as a %s argument, so any percent sign in it is printed literally.
    WLog_Print(WLog_Get("com.freerdp.core.test"), level, "%s", text);
}

}  // namespace

// FreeRDP's log goes to a Qt category that is off by default, never to stdout or stderr, and
// never with a password in it.
class FreeRdpLogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void silent_in_normal_use();
    void warnings_reach_the_category_when_switched_on();
    void secrets_are_masked();
};

void FreeRdpLogTest::initTestCase()
{
    route_freerdp_log();
    qInstallMessageHandler(catch_messages);
}

void FreeRdpLogTest::cleanup()
{
    QLoggingCategory::setFilterRules(QString());
    caught().clear();
}

void FreeRdpLogTest::silent_in_normal_use()
{
    // The category starts with warnings off; no filter rule is set at this point.
    QVERIFY(!RDP_LOG().isWarningEnabled());
    const QByteArray printed = printed_during([] {
        log_freerdp(WLOG_ERROR, "transport_read_layer: ERRCONNECT_CONNECT_TRANSPORT_FAILED");
        log_freerdp(WLOG_WARN, "a warning");
        log_freerdp(WLOG_INFO, "some information");
    });
    // Nothing printed and nothing caught, even at error level.
    QCOMPARE(printed, QByteArray());
    QCOMPARE(caught(), QStringList());
}

void FreeRdpLogTest::warnings_reach_the_category_when_switched_on()
{
    QLoggingCategory::setFilterRules("kestrune.rdp.warning=true");
    const QByteArray printed = printed_during([] {
        log_freerdp(WLOG_ERROR, "an error");
        log_freerdp(WLOG_WARN, "a warning");
        log_freerdp(WLOG_INFO, "some information");
        log_freerdp(WLOG_DEBUG, "a debug line");
    });
    QCOMPARE(printed, QByteArray());
    // Error and warning both pass under the warning switch; info and debug are dropped.
    QCOMPARE(caught(), QStringList({"kestrune.rdp: an error", "kestrune.rdp: a warning"}));
}

void FreeRdpLogTest::secrets_are_masked()
{
    QLoggingCategory::setFilterRules("kestrune.rdp.warning=true");
    hide_in_freerdp_log("Pa55-word");
    // Every occurrence is replaced by eight asterisks, whatever the secret's length.
    log_freerdp(WLOG_ERROR, "NTLM user ann password Pa55-word rejected (Pa55-word)");
    forget_in_freerdp_log("Pa55-word");
    // After forget_in_freerdp_log, the same word appears unmasked.
    log_freerdp(WLOG_ERROR, "later: Pa55-word");
    QCOMPARE(caught(), QStringList({"kestrune.rdp: NTLM user ann password ******** rejected (********)",
                                    "kestrune.rdp: later: Pa55-word"}));
    // Registering an empty string must leave lines without secrets unchanged.
    hide_in_freerdp_log(QString());
    QCOMPARE(masked_log_line("nothing hidden"), QString("nothing hidden"));
}

KESTRUNE_GUILESS_TEST_MAIN(FreeRdpLogTest)
#include "test_freerdp_log.moc"
