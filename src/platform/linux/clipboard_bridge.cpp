/*
 * Connects a FreeRDP clipboard channel to a single plain-text clipboard value. Free handler
 * functions registered on the channel find the bridge through the channel's custom pointer and
 * pass each server message to a member, which answers through the channel's client calls. A
 * monitor-ready message sends capabilities and the first announcement of the local text. A server
 * format list is acknowledged, and if it offers Unicode or ANSI text, a data request follows; the
 * reply is decoded and passed to the remote-text callback. Local text set from any thread is kept
 * under a mutex and marked changed, and flush() announces it once the channel is ready.
 */
#include "platform/linux/clipboard_bridge.h"

#include <freerdp/client/cliprdr.h>
#include <winpr/user.h>

#include <algorithm>

namespace platform::linux_backend {
namespace {

// The constructor stores the bridge in custom and the destructor clears it, so each handler below
// checks for null and reports success without acting when no bridge is attached.
ClipboardBridge* bridge_of(CliprdrClientContext* channel)
{
    return static_cast<ClipboardBridge*>(channel->custom);
}

UINT on_monitor_ready(CliprdrClientContext* channel, const CLIPRDR_MONITOR_READY*)
{
    ClipboardBridge* bridge = bridge_of(channel);
    return bridge ? bridge->monitor_ready() : UINT(CHANNEL_RC_OK);
}

UINT on_server_format_list(CliprdrClientContext* channel, const CLIPRDR_FORMAT_LIST* list)
{
    // Only the format IDs are passed on; any format names in the list are dropped here.
    std::vector<uint32_t> formats;
    for (UINT32 i = 0; i < list->numFormats; ++i)
        formats.push_back(list->formats[i].formatId);
    ClipboardBridge* bridge = bridge_of(channel);
    return bridge ? bridge->server_formats(formats) : UINT(CHANNEL_RC_OK);
}

UINT on_server_format_data_request(CliprdrClientContext* channel,
                                   const CLIPRDR_FORMAT_DATA_REQUEST* request)
{
    ClipboardBridge* bridge = bridge_of(channel);
    return bridge ? bridge->server_request(request->requestedFormatId) : UINT(CHANNEL_RC_OK);
}

UINT on_server_format_data_response(CliprdrClientContext* channel,
                                    const CLIPRDR_FORMAT_DATA_RESPONSE* response)
{
    // A failed response, or an OK one with a null data pointer, becomes an empty array.
    const bool ok = (response->msgFlags & CB_RESPONSE_OK) != 0;
    const QByteArray data = ok && response->requestedFormatData
                                ? QByteArray(reinterpret_cast<const char*>(response->requestedFormatData),
                                             int(response->dataLen))
                                : QByteArray();
    ClipboardBridge* bridge = bridge_of(channel);
    return bridge ? bridge->server_response(ok, data) : UINT(CHANNEL_RC_OK);
}

// Server capabilities and format-list responses need no action here, so they are acknowledged with
// success.
UINT ignore_capabilities(CliprdrClientContext*, const CLIPRDR_CAPABILITIES*) { return CHANNEL_RC_OK; }
UINT ignore_list_response(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*)
{
    return CHANNEL_RC_OK;
}

// Windows text ends at its first NUL; the data length may include padding after it.
QString decode_text(const QByteArray& data, uint32_t format)
{
    if (format == CF_UNICODETEXT) {
        // The UTF-16 unit count is data.size()/2, so an odd trailing byte is dropped. For example,
        // 8 bytes holding "hi", one NUL unit and one padding unit give four units, which are cut
        // at index 2 to "hi".
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()),
                                          data.size() / 2);
        return text.left(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)));
    }
    // Any other format is read as Latin-1 up to its first NUL byte, or whole when there is none.
    const int end = data.indexOf('\0');
    return QString::fromLatin1(end < 0 ? data : data.left(end));
}

QByteArray encode_unicode_text(const QString& text)
{
    QString windows = text;
    // Reducing CRLF to LF first keeps existing pairs from doubling: "a\r\nb\nc" becomes "a\nb\nc"
    // and then "a\r\nb\r\nc".
    windows.replace("\r\n", "\n").replace('\n', "\r\n");
    // size() counts UTF-16 units, so the byte length is twice that, in host byte order.
    QByteArray data(reinterpret_cast<const char*>(windows.utf16()), windows.size() * 2);
    // Two zero bytes add one NUL unit as the terminator that decode_text cuts at.
    return data + QByteArray(2, '\0');
}

}  // namespace

ClipboardBridge::ClipboardBridge(CliprdrClientContext* channel, RemoteText remote_text)
    : channel_(channel), remote_text_(std::move(remote_text))
{
    // The handlers reach this object only through custom, so it is set together with them; the
    // registration lasts until the destructor removes it.
    channel_->custom = this;
    channel_->MonitorReady = on_monitor_ready;
    channel_->ServerCapabilities = ignore_capabilities;
    channel_->ServerFormatList = on_server_format_list;
    channel_->ServerFormatListResponse = ignore_list_response;
    channel_->ServerFormatDataRequest = on_server_format_data_request;
    channel_->ServerFormatDataResponse = on_server_format_data_response;
}

ClipboardBridge::~ClipboardBridge()
{
    // Clearing custom and every handler set in the constructor detaches the channel from this
    // object.
    channel_->custom = nullptr;
    channel_->MonitorReady = nullptr;
    channel_->ServerCapabilities = nullptr;
    channel_->ServerFormatList = nullptr;
    channel_->ServerFormatListResponse = nullptr;
    channel_->ServerFormatDataRequest = nullptr;
    channel_->ServerFormatDataResponse = nullptr;
}

void ClipboardBridge::set_local_text(const QString& text)
{
    // The mutex guards local_text_ and local_changed_, which this thread and the connection thread
    // share.
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting the same text again leaves the changed flag as it is, so no duplicate announcement
    // follows.
    if (text == local_text_)
        return;
    local_text_ = text;
    local_changed_ = true;
}

void ClipboardBridge::flush()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the flags are read under the lock; announce_local_text takes the lock again itself,
        // so it is released first.
        changed = ready_ && local_changed_;
    }
    if (changed)
        announce_local_text();
}

unsigned ClipboardBridge::monitor_ready()
{
    // Capabilities go out before the first format list. If sending fails, ready_ stays false and
    // flush() keeps holding back local changes.
    const UINT status = send_capabilities();
    if (status != CHANNEL_RC_OK)
        return status;
    ready_ = true;
    // The current local text is announced at once, even when it is empty, so the server learns the
    // client's clipboard state.
    return announce_local_text();
}

unsigned ClipboardBridge::server_formats(const std::vector<uint32_t>& formats)
{
    CLIPRDR_FORMAT_LIST_RESPONSE answer{};
    answer.msgType = CB_FORMAT_LIST_RESPONSE;
    answer.msgFlags = CB_RESPONSE_OK;
    // The server's list is acknowledged before any data is requested, and a failed acknowledgement
    // stops here.
    const UINT status = channel_->ClientFormatListResponse(channel_, &answer);
    if (status != CHANNEL_RC_OK)
        return status;
    const auto has = [&formats](uint32_t format) {
        return std::find(formats.begin(), formats.end(), format) != formats.end();
    };
    // Unicode text is preferred over ANSI text. When neither is offered, the value is 0, no
    // request is sent, and a later response is ignored.
    requested_format_ = has(CF_UNICODETEXT) ? CF_UNICODETEXT : has(CF_TEXT) ? CF_TEXT : 0;
    if (!requested_format_)
        return CHANNEL_RC_OK;
    CLIPRDR_FORMAT_DATA_REQUEST request{};
    request.msgType = CB_FORMAT_DATA_REQUEST;
    // dataLen counts the four bytes of the requested format ID.
    request.dataLen = 4;
    request.requestedFormatId = requested_format_;
    // The data arrives later through server_response, which reads requested_format_ to decode it.
    return channel_->ClientFormatDataRequest(channel_, &request);
}

unsigned ClipboardBridge::server_request(uint32_t format)
{
    QString text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The text is copied under the lock so that the response is built without holding it.
        text = local_text_;
    }
    // Only Unicode text is announced, so any other format, or an empty local text, gets a failure
    // response.
    if (format != CF_UNICODETEXT || text.isEmpty())
        return respond(QByteArray(), false);
    return respond(encode_unicode_text(text), true);
}

unsigned ClipboardBridge::server_response(bool ok, const QByteArray& data)
{
    const uint32_t format = requested_format_;
    // The pending format is cleared first, so a second response without a new request is ignored.
    requested_format_ = 0;
    if (!ok || !format)
        return CHANNEL_RC_OK;
    QString text = decode_text(data, format);
    // Windows line ends become LF before the text is stored or passed on.
    text.replace("\r\n", "\n");
    {
        // The text came from the server: giving it back unasked would only echo it.
        std::lock_guard<std::mutex> lock(mutex_);
        local_text_ = text;
        local_changed_ = false;
    }
    // The callback runs after the lock is released, so it may call set_local_text without blocking
    // on mutex_.
    remote_text_(text);
    return CHANNEL_RC_OK;
}

unsigned ClipboardBridge::send_capabilities()
{
    CLIPRDR_GENERAL_CAPABILITY_SET general{};
    general.capabilitySetType = CB_CAPSTYPE_GENERAL;
    general.capabilitySetLength = CB_CAPSTYPE_GENERAL_LEN;
    general.version = CB_CAPS_VERSION_2;
    // One general capability set of version 2, announcing long format names.
    general.generalFlags = CB_USE_LONG_FORMAT_NAMES;
    CLIPRDR_CAPABILITIES capabilities{};
    capabilities.cCapabilitiesSets = 1;
    // The general set is passed through the generic capability-set pointer and lives in this frame
    // until ClientCapabilities returns.
    capabilities.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
    return channel_->ClientCapabilities(channel_, &capabilities);
}

unsigned ClipboardBridge::announce_local_text()
{
    bool has_text = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        has_text = !local_text_.isEmpty();
        // The flag is cleared before sending, so a set_local_text that arrives meanwhile marks a
        // new change for the next flush().
        local_changed_ = false;
    }
    CLIPRDR_FORMAT text_format{CF_UNICODETEXT, nullptr};
    CLIPRDR_FORMAT_LIST list{};
    list.msgType = CB_FORMAT_LIST;
    // An empty local text is announced as a list with no formats.
    list.numFormats = has_text ? 1 : 0;
    list.formats = has_text ? &text_format : nullptr;
    return channel_->ClientFormatList(channel_, &list);
}

unsigned ClipboardBridge::respond(const QByteArray& data, bool ok)
{
    CLIPRDR_FORMAT_DATA_RESPONSE response{};
    response.msgType = CB_FORMAT_DATA_RESPONSE;
    response.msgFlags = ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
    // A failure carries length 0 and a null pointer. On success, the bytes of data must stay alive
    // until ClientFormatDataResponse returns.
    response.dataLen = ok ? UINT32(data.size()) : 0;
    response.requestedFormatData = ok ? reinterpret_cast<const BYTE*>(data.constData()) : nullptr;
    return channel_->ClientFormatDataResponse(channel_, &response);
}

}  // namespace platform::linux_backend
