/*
 * Runs one RDP connection per FreeRdpSession on its own detached thread. run() creates FreeRDP's
 * context, applies the options and connects, then serve() loops, waiting on FreeRDP's event
 * handles plus a wake event. The GUI thread hands over input and clipboard text under mutex_ and
 * signals wake_. The connection thread answers through post(), which queues listener calls onto
 * the GUI thread via SessionRelay and drops them once the owner is gone. A process-wide count of
 * running sessions lets wait_for_all hold exit until they end, and at most one frame notification
 * is in flight at a time.
 */
#include "platform/linux/freerdp_session.h"

#include "platform/linux/clipboard_bridge.h"
#include "platform/linux/freerdp_certificate.h"
#include "platform/linux/freerdp_disconnect_code.h"
#include "platform/linux/freerdp_log.h"
#include "platform/linux/freerdp_pointer.h"

#include <freerdp/addin.h>
#include <freerdp/channels/channels.h>
#include <freerdp/client.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/event.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <winpr/synch.h>

#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <future>
#include <thread>

namespace platform::linux_backend {

// Lives in the GUI thread and carries the connection thread's calls there; it knows whether the
// listening host still exists.
class SessionRelay : public QObject {
public:
    explicit SessionRelay(QObject* owner) : owner(owner) {}
    // A QPointer, cleared when the host is destroyed; post checks it before each call.
    QPointer<QObject> owner;
};

namespace {

// FreeRDP's context, with the way back to the session that runs it.
struct SessionContext {
    // Must be first, so FreeRDP's rdpContext* casts back to SessionContext. ContextSize makes
    // FreeRDP allocate room for the session field.
    rdpContext base;
    FreeRdpSession* session;
};

FreeRdpSession* session_of(rdpContext* context) { return FreeRdpSession::of(context); }

// Sessions still running, so that the process can let them finish before it ends.
struct Running {
    std::mutex mutex;
    std::condition_variable changed;
    // Rises in start before the thread exists and falls at the end of run; changed wakes
    // wait_for_all.
    int count = 0;
};

Running& running()
{
    static Running r;
    return r;
}

BOOL on_pre_connect(freerdp* instance) { return session_of(instance->context)->pre_connect(); }
BOOL on_post_connect(freerdp* instance) { return session_of(instance->context)->post_connect(); }

void on_post_disconnect(freerdp* instance)
{
    // Releases the drawing surface that post_connect set up.
    gdi_free(instance);
}

int on_verify_certificate(freerdp* instance, const BYTE* data, size_t length, const char* host,
                          UINT16 port, DWORD flags)
{
    const QByteArray pem(reinterpret_cast<const char*>(data), int(length));
    // VERIFY_CERT_FLAG_GATEWAY tells the gateway's certificate apart from the server's.
    return session_of(instance->context)
        ->verify_certificate(pem, QString::fromUtf8(host), port, (flags & VERIFY_CERT_FLAG_GATEWAY) != 0);
}

BOOL on_begin_paint(rdpContext* context)
{
    // Each paint starts with an empty invalid region, so end_paint sees only this paint's changes.
    context->gdi->primary->hdc->hwnd->invalid->null = TRUE;
    context->gdi->primary->hdc->hwnd->ninvalid = 0;
    return TRUE;
}

BOOL on_end_paint(rdpContext* context) { return session_of(context)->end_paint(); }
BOOL on_desktop_resize(rdpContext* context) { return session_of(context)->desktop_resize(); }

void on_channel_connected(void* context, ChannelConnectedEventArgs* event)
{
    session_of(static_cast<rdpContext*>(context))->channel_connected(event->name, event->pInterface);
}

void on_channel_disconnected(void* context, ChannelDisconnectedEventArgs* event)
{
    session_of(static_cast<rdpContext*>(context))->channel_disconnected(event->name);
}

BOOL on_client_new(freerdp* instance, rdpContext*)
{
    // Runs inside freerdp_client_context_new, so the connect steps and the certificate check are
    // hooked before any connection.
    instance->PreConnect = on_pre_connect;
    instance->PostConnect = on_post_connect;
    instance->PostDisconnect = on_post_disconnect;
    instance->VerifyX509Certificate = on_verify_certificate;
    return TRUE;
}

rdpContext* new_context()
{
    static std::once_flag once;
    // The static channel addin provider is registered once per process, before the first context.
    std::call_once(once, [] {
        freerdp_register_addin_provider(freerdp_channels_load_static_addin_entry, 0);
    });
    RDP_CLIENT_ENTRY_POINTS entry{};
    entry.Size = sizeof(entry);
    entry.Version = RDP_CLIENT_INTERFACE_VERSION;
    entry.ContextSize = sizeof(SessionContext);
    entry.ClientNew = on_client_new;
    return freerdp_client_context_new(&entry);
}

// Clamps to the 16-bit range of RDP coordinates: -5 gives 0 and 70000 gives 65535.
uint16_t clamp_coordinate(int value) { return uint16_t(qBound(0, value, 0xFFFF)); }

}  // namespace

FreeRdpSession* FreeRdpSession::of(rdpContext* context)
{
    return reinterpret_cast<SessionContext*>(context)->session;
}

std::shared_ptr<FreeRdpSession> FreeRdpSession::start(RdpOptions options, QObject* owner,
                                                      SessionListener listener)
{
    route_freerdp_log();
    std::shared_ptr<FreeRdpSession> session(
        new FreeRdpSession(std::move(options), owner, std::move(listener)));
    {
        // Counted before the thread starts, so a wait_for_all just after start cannot miss it.
        std::lock_guard<std::mutex> lock(running().mutex);
        ++running().count;
    }
    // The thread holds its own shared_ptr, keeping the session alive until run returns even if the
    // host drops it.
    std::thread([session] { session->run(); }).detach();
    return session;
}

FreeRdpSession::FreeRdpSession(RdpOptions options, QObject* owner, SessionListener listener)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()),
      relay_(new SessionRelay(owner), [](SessionRelay* relay) { relay->deleteLater(); })
{
    shared_->listener = std::move(listener);
    // Manual-reset and unsignalled at first; send_queued_input resets it under mutex_.
    wake_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

FreeRdpSession::~FreeRdpSession() { CloseHandle(wake_); }

void FreeRdpSession::post(std::function<void(const SessionListener&)> call)
{
    SessionRelay* relay = relay_.get();
    // shared_ is captured by value, so the listener survives a session destroyed before the call
    // runs.
    QMetaObject::invokeMethod(
        relay,
        [relay, shared = shared_, call = std::move(call)] {
            if (relay->owner)
                call(shared->listener);
        },
        Qt::QueuedConnection);
}

void FreeRdpSession::disconnect()
{
    // Set before the lock is taken, so a certificate wait or the serve loop sees it without
    // waiting on mutex_.
    stopping_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    // instance_ is null before the context exists and after run has finished with it; the lock
    // keeps it from being cleared during the abort.
    if (instance_)
        freerdp_abort_connect(instance_);
    SetEvent(wake_);
}

void FreeRdpSession::queue(Input input)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A burst of moves is worth only its last position.
    if (input.kind == Input::mouse && input.flags == PTR_FLAGS_MOVE && !inputs_.empty() &&
        inputs_.back().kind == Input::mouse && inputs_.back().flags == PTR_FLAGS_MOVE)
        inputs_.back() = input;
    else
        inputs_.push_back(input);
    SetEvent(wake_);
}

void FreeRdpSession::send_key(uint32_t scan_code, bool down)
{
    // Key events reuse the fields: flags holds 1 for down and 0 for up, and x holds the scan code
    // with its extended bit.
    queue({Input::key, uint16_t(down ? 1 : 0), uint16_t(scan_code), 0});
}

void FreeRdpSession::send_mouse(uint16_t flags, QPoint at)
{
    queue({Input::mouse, flags, clamp_coordinate(at.x()), clamp_coordinate(at.y())});
}

void FreeRdpSession::send_extended_mouse(uint16_t flags, QPoint at)
{
    queue({Input::extended_mouse, flags, clamp_coordinate(at.x()), clamp_coordinate(at.y())});
}

void FreeRdpSession::set_local_clipboard(const QString& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the latest text is kept, until a clipboard bridge can take it.
    pending_clipboard_ = text;
    has_pending_clipboard_ = true;
    SetEvent(wake_);
}

bool FreeRdpSession::wait_for_all(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(running().mutex);
    // True when every session ended within the timeout.
    return running().changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [] { return running().count == 0; });
}

void FreeRdpSession::run()
{
    // The password is masked in FreeRDP's log for the whole run, connecting included.
    hide_in_freerdp_log(options_.password);
    if (rdpContext* context = new_context()) {
        reinterpret_cast<SessionContext*>(context)->session = this;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            instance_ = context->instance;
        }
        int code = 0;
        // A disconnect that came before this point ends the session as the user's, without
        // connecting.
        if (stopping_)
            code = rdp_disconnect_code({0, 0, false, true});
        else if (!apply_rdp_options(context->settings, options_))
            code = rdp_disconnect_code({FREERDP_ERROR_PRE_CONNECT_FAILED, 0, false, false});
        else
            code = connect_and_serve(context->instance);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            instance_ = nullptr;
        }
        // Reported before the context is freed, and after instance_ is cleared, so disconnect can
        // no longer reach the instance.
        report_end(code);
        freerdp_client_context_free(context);
    } else {
        // Context creation failed; this is reported as a pre-connect failure.
        report_end(rdp_disconnect_code({FREERDP_ERROR_PRE_CONNECT_FAILED, 0, false, false}));
    }
    forget_in_freerdp_log(options_.password);
    {
        std::lock_guard<std::mutex> lock(running().mutex);
        --running().count;
    }
    running().changed.notify_all();
}

void FreeRdpSession::report_end(int code)
{
    // Set before posting, so the host's "connected" property already reads not connected when the
    // end arrives.
    state_ = NOT_CONNECTED;
    // A refused certificate replaces the ended event, so the host emits certificate_not_trusted
    // instead of a disconnect code.
    if (certificate_refused_)
        post([](const SessionListener& l) { l.certificate_refused(); });
    else
        post([code](const SessionListener& l) { l.ended(code); });
}

int FreeRdpSession::connect_and_serve(freerdp* instance)
{
    rdpContext* context = instance->context;
    // Blocks through connection and authentication; pre_connect, post_connect and
    // verify_certificate run inside it, on this thread.
    const bool connected = freerdp_connect(instance);
    if (connected) {
        state_ = CONNECTED;
        post([](const SessionListener& l) { l.connected(); });
        request_whole_desktop(context);
        serve(instance);
    }
    SessionEnd end;
    // Error values are read before freerdp_disconnect below.
    end.last_error = freerdp_get_last_error(context);
    end.error_info = freerdp_error_info(instance);
    end.was_connected = connected;
    // Any end after disconnect() counts as the user's.
    end.user_disconnect = stopping_;
    // FreeRDP forgets the connection state on failure; a server that hangs up after the TLS
    // handshake of an NLA connection has seen, and turned down, the credentials.
    end.during_authentication = !connected && options_.nla && server_certificate_seen_;
    const int code = rdp_disconnect_code(end);
    {
        // The channel goes away with the connection; the bridge must not outlive it.
        std::lock_guard<std::mutex> lock(mutex_);
        clipboard_.reset();
    }
    freerdp_disconnect(instance);
    return code;
}

// Some servers send only what changes; the picture must start complete.
void FreeRdpSession::request_whole_desktop(rdpContext* context)
{
    const rdpSettings* settings = context->settings;
    // Inclusive corners: a 1024×768 desktop gives right 1023 and bottom 767.
    const RECTANGLE_16 whole{0, 0, UINT16(settings->DesktopWidth - 1), UINT16(settings->DesktopHeight - 1)};
    if (context->update->RefreshRect)
        context->update->RefreshRect(context, 1, &whole);
}

void FreeRdpSession::serve(freerdp* instance)
{
    rdpContext* context = instance->context;
    while (!stopping_ && !freerdp_shall_disconnect(instance)) {
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 0;
        // wake_ goes first, and FreeRDP's handles fill the rest of the array.
        handles[count++] = wake_;
        const DWORD more = freerdp_get_event_handles(context, &handles[count], MAXIMUM_WAIT_OBJECTS - count);
        // If FreeRDP gives no handles, there is nothing to wait on, and the session ends.
        if (more == 0)
            break;
        count += more;
        // No timeout: input, clipboard text or disconnect wake the loop through wake_.
        if (WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_FAILED)
            break;
        // Input is sent on every wake, before FreeRDP's events are processed.
        send_queued_input(instance);
        if (stopping_ || !freerdp_check_event_handles(context))
            break;
    }
}

void FreeRdpSession::send_queued_input(freerdp* instance)
{
    std::vector<Input> inputs;
    ClipboardBridge* clipboard = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reset under the same lock as the swap, so a SetEvent from a later queue call is never
        // lost.
        ResetEvent(wake_);
        inputs.swap(inputs_);
        clipboard = clipboard_.get();
        // With no bridge yet, the text stays pending, and channel_connected delivers it later.
        if (clipboard && has_pending_clipboard_)
            clipboard->set_local_text(pending_clipboard_);
        if (clipboard)
            has_pending_clipboard_ = false;
    }
    rdpInput* input = instance->context->input;
    // Sent outside the lock, so the GUI thread can keep queueing meanwhile.
    for (const Input& event : inputs) {
        switch (event.kind) {
        case Input::key:
            freerdp_input_send_keyboard_event_ex(input, event.flags != 0, event.x);
            break;
        case Input::mouse:
            freerdp_input_send_mouse_event(input, event.flags, event.x, event.y);
            break;
        case Input::extended_mouse:
            freerdp_input_send_extended_mouse_event(input, event.flags, event.x, event.y);
            break;
        }
    }
    if (clipboard)
        clipboard->flush();
}

bool FreeRdpSession::pre_connect()
{
    rdpContext* context = instance_->context;
    // Subscribed before the addins load, so the clipboard channel's connect event is seen.
    PubSub_SubscribeChannelConnected(context->pubSub, on_channel_connected);
    PubSub_SubscribeChannelDisconnected(context->pubSub, on_channel_disconnected);
    return freerdp_client_load_addins(context->channels, context->settings);
}

bool FreeRdpSession::post_connect()
{
    freerdp* instance = instance_;
    // A 32-bit surface whose buffer end_paint publishes.
    if (!gdi_init(instance, PIXEL_FORMAT_BGRX32))
        return false;
    rdpUpdate* update = instance->context->update;
    update->BeginPaint = on_begin_paint;
    update->EndPaint = on_end_paint;
    update->DesktopResize = on_desktop_resize;
    // A lambda without captures converts to the plain ShowPointer function pointer; the session is
    // found again through the context.
    register_pointer_callbacks(instance->context, [](rdp_context* context, const QImage& image, QPoint hot_spot) {
        FreeRdpSession::of(context)->show_pointer(image, hot_spot);
    });
    // The frame is sized to the GDI surface before the first paint.
    shared_->frame.resize(instance->context->gdi->width, instance->context->gdi->height);
    return true;
}

int FreeRdpSession::verify_certificate(const QByteArray& pem, const QString& host, int port, bool gateway)
{
    // Only the server's own certificate counts, so connect_and_serve can tell an NLA refusal from
    // a failure before TLS.
    if (!gateway)
        server_certificate_seen_ = true;
    std::optional<RdpServerCertificate> described = describe_certificate(pem, host, port, gateway);
    // Rejected (0) when describe_certificate gives nothing.
    if (!described)
        return 0;
    // Even a vouched certificate goes to the check, which remembers it for the server.
    described->vouched = system_vouches_for(pem, host);
    auto verdict = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = verdict->get_future();
    const RdpServerCertificate certificate = *described;
    // The posted call holds the promise. If the call is dropped because the host is gone, the
    // promise dies unset; the future then turns ready, and get() throws, which below counts as a
    // refusal.
    post([verdict, certificate](const SessionListener& l) { verdict->set_value(l.certificate(certificate)); });
    // The question waits for the user; a disconnect meanwhile ends the wait as a refusal.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (stopping_)
            return 0;
    }
    bool trusted = false;
    try {
        trusted = answer.get();
    } catch (const std::future_error&) {
        trusted = false;  // the host went away before it could ask
    }
    if (!trusted)
        certificate_refused_ = true;
    // 1 accepts the certificate, 0 rejects it.
    return trusted ? 1 : 0;
}

bool FreeRdpSession::end_paint()
{
    rdpGdi* gdi = instance_->context->gdi;
    HGDI_WND window = gdi->primary->hdc->hwnd;
    // When nothing changed, no frame is published.
    if (window->invalid->null || window->ninvalid <= 0)
        return true;
    QVector<QRect> rects;
    rects.reserve(window->ninvalid);
    for (INT32 i = 0; i < window->ninvalid; ++i) {
        const GDI_RGN& r = window->cinvalid[i];
        rects.append(QRect(r.x, r.y, r.w, r.h));
    }
    // Hands the GDI buffer, its stride and the changed rectangles to the shared frame, then clears
    // the region for the next paint.
    shared_->frame.publish(gdi->primary_buffer, int(gdi->stride), rects);
    window->invalid->null = TRUE;
    window->ninvalid = 0;
    post_frame();
    return true;
}

void FreeRdpSession::post_frame()
{
    // Only one frame call waits on the GUI thread at a time; a paint while one is queued is picked
    // up by that call. The GUI side clears the flag before reading, so a publish after that posts
    // again.
    if (shared_->frame_posted.exchange(true))
        return;
    post([shared = shared_](const SessionListener& l) {
        shared->frame_posted = false;
        l.frame(shared->frame);
    });
}

bool FreeRdpSession::desktop_resize()
{
    rdpContext* context = instance_->context;
    rdpSettings* settings = context->settings;
    // A failed resize returns false to FreeRDP and leaves the frame at its old size.
    if (!gdi_resize(context->gdi, settings->DesktopWidth, settings->DesktopHeight))
        return false;
    shared_->frame.resize(context->gdi->width, context->gdi->height);
    post_frame();
    return true;
}

void FreeRdpSession::channel_connected(const char* name, void* channel)
{
    // Only the clipboard channel is handled; others are ignored.
    if (strcmp(name, CLIPRDR_SVC_CHANNEL_NAME) != 0)
        return;
    auto bridge = std::make_unique<ClipboardBridge>(
        static_cast<CliprdrClientContext*>(channel), [this](const QString& text) {
            post([text](const SessionListener& l) { l.remote_clipboard(text); });
        });
    std::lock_guard<std::mutex> lock(mutex_);
    // Pending text goes to the new bridge under the lock, and the flag is cleared either way.
    if (has_pending_clipboard_)
        bridge->set_local_text(pending_clipboard_);
    has_pending_clipboard_ = false;
    clipboard_ = std::move(bridge);
}

void FreeRdpSession::channel_disconnected(const char* name)
{
    if (strcmp(name, CLIPRDR_SVC_CHANNEL_NAME) != 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Later send_queued_input calls find no bridge and keep text pending.
    clipboard_.reset();
}

void FreeRdpSession::show_pointer(const QImage& image, QPoint hot_spot)
{
    // The image is captured by value for the GUI thread.
    post([image, hot_spot](const SessionListener& l) { l.pointer(image, hot_spot); });
}

}  // namespace platform::linux_backend
