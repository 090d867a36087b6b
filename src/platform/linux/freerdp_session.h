#pragma once

#include "platform/linux/freerdp_options.h"
#include "platform/linux/shared_frame.h"
#include "platform/rdp_certificate.h"

#include <QImage>
#include <QObject>
#include <QPoint>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct rdp_freerdp;
struct rdp_context;

namespace platform::linux_backend {

class ClipboardBridge;
class SessionRelay;

// What the GUI side hears from a session. Each call comes in the GUI thread, in the order the
// connection raised it, and none comes once the owner given to start() is destroyed.
struct SessionListener {
    std::function<void()> connected;
    // The attempt or session is over; `code` as the control reports it through OnDisconnected.
    std::function<void(int code)> ended;
    // The server's certificate was turned down (by the user or the trust store); nothing was
    // sent to the server and nothing follows.
    std::function<void()> certificate_refused;
    // New pixels wait in `frame`; several changes may be gathered into one call.
    std::function<void(SharedFrame& frame)> frame;
    std::function<void(const QString& text)> remote_clipboard;
    // The server's pointer: a picture with its hot spot; a null image asks for the system's
    // usual arrow, a fully transparent one hides the pointer.
    std::function<void(const QImage& image, QPoint hot_spot)> pointer;
    // Decides on a certificate no authority vouches for; may run a nested event loop.
    std::function<bool(const RdpServerCertificate& certificate)> certificate;
};

// One connection attempt and the session that follows it, run by FreeRDP on a thread of its
// own. The GUI thread only posts requests to it, so it never waits on the network.
class FreeRdpSession {
public:
    // The values of the control's Connected property.
    enum State { NOT_CONNECTED = 0, CONNECTED = 1, CONNECTING = 2 };

    static std::shared_ptr<FreeRdpSession> start(RdpOptions options, QObject* owner,
                                                 SessionListener listener);
    ~FreeRdpSession();

    State state() const { return state_.load(); }
    // The user's disconnect: ends the attempt or the session, telling the server. Returns at once.
    void disconnect();
    SharedFrame& frame() { return shared_->frame; }

    // Input for the server, queued for the connection thread.
    void send_key(uint32_t scan_code, bool down);
    void send_mouse(uint16_t flags, QPoint at);
    void send_extended_mouse(uint16_t flags, QPoint at);
    void set_local_clipboard(const QString& text);

    // Waits, at most `timeout_ms`, until every session of the process has ended (at exit).
    static bool wait_for_all(int timeout_ms);

    // The session a FreeRDP context belongs to.
    static FreeRdpSession* of(rdp_context* context);

    // FreeRDP's callbacks, on the connection thread.
    bool pre_connect();
    bool post_connect();
    int verify_certificate(const QByteArray& pem, const QString& host, int port, bool gateway);
    bool end_paint();
    bool desktop_resize();
    void channel_connected(const char* name, void* channel);
    void channel_disconnected(const char* name);
    void show_pointer(const QImage& image, QPoint hot_spot);

private:
    struct Input {
        enum Kind { key, mouse, extended_mouse } kind;
        uint16_t flags;
        uint16_t x;
        uint16_t y;
    };

    FreeRdpSession(RdpOptions options, QObject* owner, SessionListener listener);
    void run();
    // Gives the code the attempt or session ended with.
    int connect_and_serve(rdp_freerdp* instance);
    void report_end(int code);
    void request_whole_desktop(rdp_context* context);
    void serve(rdp_freerdp* instance);
    void send_queued_input(rdp_freerdp* instance);
    void queue(Input input);
    // Runs `call` in the GUI thread while the owner lives.
    void post(std::function<void(const SessionListener&)> call);
    // Lets the GUI thread know that the frame changed, once until it has looked.
    void post_frame();

    const RdpOptions options_;
    // What the calls posted to the GUI thread use. They hold this, never the session, since a
    // call dropped unrun (its host gone, or the application ending) must free nothing that
    // posts again.
    struct Shared {
        SessionListener listener;
        SharedFrame frame;
        std::atomic<bool> frame_posted{false};
    };
    const std::shared_ptr<Shared> shared_;
    std::unique_ptr<SessionRelay, void (*)(SessionRelay*)> relay_;

    std::atomic<State> state_{CONNECTING};
    std::atomic<bool> stopping_{false};
    bool certificate_refused_ = false;
    bool server_certificate_seen_ = false;

    std::mutex mutex_;  // guards everything below
    rdp_freerdp* instance_ = nullptr;
    void* wake_ = nullptr;
    std::vector<Input> inputs_;
    std::unique_ptr<ClipboardBridge> clipboard_;
    QString pending_clipboard_;
    bool has_pending_clipboard_ = false;
};

}  // namespace platform::linux_backend
