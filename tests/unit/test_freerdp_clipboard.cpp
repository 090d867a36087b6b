/*
 * Drives the clipboard bridge through a fake clipboard channel. init fills a CliprdrClientContext
 * whose client-side callbacks record each message the bridge sends into a Sent log, and the helper
 * methods call the server-side callbacks the bridge installed, as a server would. Each test builds
 * a bridge on that channel with a callback that collects the text handed to the local clipboard in
 * received_, then compares the log and that list. Until monitor_ready runs, the bridge sends
 * nothing, even on flush.
 */
#include "platform/linux/clipboard_bridge.h"
#include "support/test_environment.h"

#include <freerdp/client/cliprdr.h>
#include <winpr/user.h>

using platform::linux_backend::ClipboardBridge;

// Lets QFETCH carry a list of format ids as a data column in
// server_text_is_fetched_and_handed_over.
Q_DECLARE_METATYPE(std::vector<UINT32>)

namespace {

// The messages the bridge sent to the server, as the clipboard channel received them.
struct Sent {
    // One line per message, in the order sent, so a test can compare the whole exchange or only
    // its last line.
    QStringList log;
    QByteArray data;  // of the last data response
};

// Every callback finds its record through the channel's handle, which init points at the fixture's
// sent_; the cast is valid only while that holds.
Sent& sent_of(CliprdrClientContext* channel) { return *static_cast<Sent*>(channel->handle); }

UINT capabilities(CliprdrClientContext* channel, const CLIPRDR_CAPABILITIES* caps)
{
    // Reads only the first capability set, as the general one; the ready test expects version 2
    // and flags 2 here.
    const auto* general = reinterpret_cast<const CLIPRDR_GENERAL_CAPABILITY_SET*>(caps->capabilitySets);
    sent_of(channel).log << QString("capabilities version %1 flags %2").arg(general->version).arg(general->generalFlags);
    return CHANNEL_RC_OK;
}

UINT format_list(CliprdrClientContext* channel, const CLIPRDR_FORMAT_LIST* list)
{
    QStringList formats;
    for (UINT32 i = 0; i < list->numFormats; ++i)
        formats << QString::number(list->formats[i].formatId);
    // Ids appear in the order the bridge listed them, e.g. "formats [13]" for Unicode text alone
    // and "formats []" once the local text is cleared.
    sent_of(channel).log << "formats [" + formats.join(',') + "]";
    return CHANNEL_RC_OK;
}

UINT list_response(CliprdrClientContext* channel, const CLIPRDR_FORMAT_LIST_RESPONSE* response)
{
    // Any flag other than CB_RESPONSE_OK is logged as a failure.
    sent_of(channel).log << (response->msgFlags == CB_RESPONSE_OK ? "list ok" : "list failed");
    return CHANNEL_RC_OK;
}

UINT data_request(CliprdrClientContext* channel, const CLIPRDR_FORMAT_DATA_REQUEST* request)
{
    sent_of(channel).log << QString("request %1").arg(request->requestedFormatId);
    return CHANNEL_RC_OK;
}

UINT data_response(CliprdrClientContext* channel, const CLIPRDR_FORMAT_DATA_RESPONSE* response)
{
    Sent& sent = sent_of(channel);
    // Copies the bytes so the test can inspect them after the call returns; dataLen counts bytes,
    // so a terminating zero is included.
    sent.data = QByteArray(reinterpret_cast<const char*>(response->requestedFormatData), int(response->dataLen));
    sent.log << QString("data %1 %2").arg(response->msgFlags == CB_RESPONSE_OK ? "ok" : "failed").arg(response->dataLen);
    return CHANNEL_RC_OK;
}

// UTF-16 code units as raw bytes, two per unit in the machine's byte order; callers append
// QChar(0) themselves where a terminator belongs, e.g. "ab" plus a zero gives 6 bytes.
QByteArray utf16(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

}  // namespace

// The clipboard bridge against the channel's own interface: what it sends the server for each
// of the server's messages, and what it hands to this machine's clipboard.
class FreeRdpClipboardTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void ready_server_hears_capabilities_and_the_local_text();
    void server_text_is_fetched_and_handed_over_data();
    void server_text_is_fetched_and_handed_over();
    void local_text_is_announced_once_and_sent_on_request();
    void text_from_the_server_is_not_echoed();
    void requests_for_other_formats_fail();

private:
    // Sends the server's messages through the callbacks the bridge installed on the channel.
    void monitor_ready();
    void server_formats(std::vector<UINT32> ids);
    void server_data(const QByteArray& data, bool ok = true);
    void server_request(UINT32 format);

    CliprdrClientContext channel_{};
    Sent sent_;
    QStringList received_;
};

void FreeRdpClipboardTest::init()
{
    // Reset before a new bridge installs its server-side callbacks, so nothing installed by the
    // previous test's bridge stays on the channel.
    channel_ = CliprdrClientContext{};
    // This handle is the link sent_of follows from each callback back to this fixture's record.
    channel_.handle = &sent_;
    channel_.ClientCapabilities = capabilities;
    channel_.ClientFormatList = format_list;
    channel_.ClientFormatListResponse = list_response;
    channel_.ClientFormatDataRequest = data_request;
    channel_.ClientFormatDataResponse = data_response;
    // Cleared after the handle is set; the handle keeps pointing at the same member, so only its
    // contents change.
    sent_ = Sent{};
    received_.clear();
}

void FreeRdpClipboardTest::monitor_ready()
{
    CLIPRDR_MONITOR_READY ready{};
    // The bridge must reply CHANNEL_RC_OK; a failed QCOMPARE here records the failure but only
    // returns from this helper.
    QCOMPARE(channel_.MonitorReady(&channel_, &ready), UINT(CHANNEL_RC_OK));
}

void FreeRdpClipboardTest::server_formats(std::vector<UINT32> ids)
{
    // The vector owns the entries while the bridge reads them through list.formats, so it must
    // outlive the ServerFormatList call; format names are left null.
    std::vector<CLIPRDR_FORMAT> formats;
    for (UINT32 id : ids)
        formats.push_back(CLIPRDR_FORMAT{id, nullptr});
    CLIPRDR_FORMAT_LIST list{};
    list.numFormats = UINT32(formats.size());
    list.formats = formats.data();
    QCOMPARE(channel_.ServerFormatList(&channel_, &list), UINT(CHANNEL_RC_OK));
}

void FreeRdpClipboardTest::server_data(const QByteArray& data, bool ok)
{
    CLIPRDR_FORMAT_DATA_RESPONSE response{};
    // With ok false the bytes are still attached to a CB_RESPONSE_FAIL, which lets
    // requests_for_other_formats_fail check that they are ignored.
    response.msgFlags = ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
    response.dataLen = UINT32(data.size());
    // Points into data without copying, so the bytes are valid only for the duration of the call.
    response.requestedFormatData = reinterpret_cast<const BYTE*>(data.constData());
    QCOMPARE(channel_.ServerFormatDataResponse(&channel_, &response), UINT(CHANNEL_RC_OK));
}

void FreeRdpClipboardTest::server_request(UINT32 format)
{
    CLIPRDR_FORMAT_DATA_REQUEST request{};
    request.requestedFormatId = format;
    QCOMPARE(channel_.ServerFormatDataRequest(&channel_, &request), UINT(CHANNEL_RC_OK));
}

void FreeRdpClipboardTest::ready_server_hears_capabilities_and_the_local_text()
{
    // The text is set before the server is ready, and no flush follows, yet the log expects it
    // announced right after the capabilities.
    ClipboardBridge bridge(&channel_, [this](const QString& text) { received_ << text; });
    bridge.set_local_text("kept from before the connection");
    monitor_ready();
    // 13 is the value of CF_UNICODETEXT, the only format the bridge is expected to offer.
    QCOMPARE(sent_.log, QStringList({"capabilities version 2 flags 2", "formats [13]"}));
}

void FreeRdpClipboardTest::server_text_is_fetched_and_handed_over_data()
{
    QTest::addColumn<std::vector<UINT32>>("formats");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("text");
    // Unicode text is requested over CF_TEXT and the other id; CRLF becomes LF and the text ends
    // at the first zero.
    QTest::newRow("unicode") << std::vector<UINT32>{49161, CF_UNICODETEXT, CF_TEXT}
                             << utf16(QString("Grüße, 世界\r\nzwei") + QChar(0)) << "request 13"
                             << "Grüße, 世界\nzwei";
    // Bytes after the terminating zero are dropped: "ab", a zero, then "junk" yields "ab".
    QTest::newRow("padding after the end") << std::vector<UINT32>{CF_UNICODETEXT}
                                           << utf16(QString("ab") + QChar(0) + "junk") << "request 13" << "ab";
    // When only CF_TEXT (1) is offered it is requested; the 12 bytes include the zero, and CRLF
    // again becomes LF.
    QTest::newRow("ANSI only") << std::vector<UINT32>{CF_TEXT} << QByteArray("plain\r\ntext\0", 12)
                               << "request 1" << "plain\ntext";
}

void FreeRdpClipboardTest::server_text_is_fetched_and_handed_over()
{
    QFETCH(std::vector<UINT32>, formats);
    QFETCH(QByteArray, data);
    QFETCH(QString, request);
    QFETCH(QString, text);
    ClipboardBridge bridge(&channel_, [this](const QString& t) { received_ << t; });
    monitor_ready();
    // The capability and format messages from ready are cleared so only the reply to the format
    // list is compared.
    sent_.log.clear();
    server_formats(formats);
    // The list is acknowledged and the chosen format is requested at once, before any data
    // arrives.
    QCOMPARE(sent_.log, QStringList({"list ok", request}));
    server_data(data);
    // Exactly one text is handed over for one data response.
    QCOMPARE(received_, QStringList({text}));
}

void FreeRdpClipboardTest::local_text_is_announced_once_and_sent_on_request()
{
    ClipboardBridge bridge(&channel_, [this](const QString& t) { received_ << t; });
    bridge.set_local_text("before ready");
    bridge.flush();
    QCOMPARE(sent_.log, QStringList());  // the server is not listening yet
    monitor_ready();
    sent_.log.clear();
    bridge.set_local_text("line one\nline two €");
    bridge.flush();
    // A second flush without a new text must not announce again: two flushes give one "formats
    // [13]" line.
    bridge.flush();
    QCOMPARE(sent_.log, QStringList({"formats [13]"}));
    server_request(CF_UNICODETEXT);
    // The reply turns LF into CRLF and adds a zero: 20 characters plus the zero make 21 units, so
    // 42 bytes.
    const QByteArray expected = utf16(QString("line one\r\nline two €") + QChar(0));
    QCOMPARE(sent_.log.last(), QString("data ok %1").arg(expected.size()));
    QCOMPARE(sent_.data, expected);
    // Clearing the local text is announced as an empty format list.
    bridge.set_local_text(QString());
    bridge.flush();
    QCOMPARE(sent_.log.last(), QString("formats []"));
}

void FreeRdpClipboardTest::text_from_the_server_is_not_echoed()
{
    ClipboardBridge bridge(&channel_, [this](const QString& t) { received_ << t; });
    monitor_ready();
    // The server's text arrives and is handed to the local clipboard before the echo check.
    server_formats({CF_UNICODETEXT});
    server_data(utf16(QString("from the server") + QChar(0)));
    sent_.log.clear();
    // This machine's clipboard now reports the very text it was given.
    bridge.set_local_text("from the server");
    bridge.flush();
    // Since the local text matches what the server sent, flush announces nothing back.
    QCOMPARE(sent_.log, QStringList());
    // The server can still request it and gets the bytes it supplied, terminator included.
    server_request(CF_UNICODETEXT);
    QCOMPARE(sent_.data, utf16(QString("from the server") + QChar(0)));
}

void FreeRdpClipboardTest::requests_for_other_formats_fail()
{
    ClipboardBridge bridge(&channel_, [this](const QString& t) { received_ << t; });
    monitor_ready();
    server_request(CF_UNICODETEXT);  // nothing on the local clipboard
    // With no local text, the request fails with zero data bytes.
    QCOMPARE(sent_.log.last(), QString("data failed 0"));
    bridge.set_local_text("text");
    // With text present, a request for a format other than Unicode text still fails with no bytes.
    server_request(CF_DIB);
    QCOMPARE(sent_.log.last(), QString("data failed 0"));
    // A list without a text format is acknowledged, but no request follows, so "list ok" stays the
    // last line.
    server_formats({CF_DIB});
    QCOMPARE(sent_.log.last(), QString("list ok"));
    // A failed response hands nothing to the local clipboard, even with bytes attached.
    server_data(QByteArray("\0\0", 2), false);
    QCOMPARE(received_, QStringList());
}

KESTRUNE_GUILESS_TEST_MAIN(FreeRdpClipboardTest)
#include "test_freerdp_clipboard.moc"
