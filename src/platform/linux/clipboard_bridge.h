#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

typedef struct _cliprdr_client_context CliprdrClientContext;

namespace platform::linux_backend {

// Plain text both ways through the RDP clipboard channel. The server's text is fetched as soon
// as the server announces it and handed to `remote_text`; the local text is announced whenever
// it changes and sent when the server asks for it. The channel's callbacks and flush() run on
// the connection thread; set_local_text() may be called from any thread.
class ClipboardBridge {
public:
    using RemoteText = std::function<void(const QString& text)>;

    // Takes over the channel's callbacks until destroyed.
    ClipboardBridge(CliprdrClientContext* channel, RemoteText remote_text);
    ~ClipboardBridge();
    ClipboardBridge(const ClipboardBridge&) = delete;
    ClipboardBridge& operator=(const ClipboardBridge&) = delete;

    void set_local_text(const QString& text);
    // Announces a changed local text once the server is ready for it.
    void flush();

    // What the server sent, unpacked from the channel's messages.
    unsigned monitor_ready();
    unsigned server_formats(const std::vector<uint32_t>& formats);
    unsigned server_request(uint32_t format);
    unsigned server_response(bool ok, const QByteArray& data);

private:
    unsigned send_capabilities();
    unsigned announce_local_text();
    unsigned respond(const QByteArray& data, bool ok);

    CliprdrClientContext* channel_;
    RemoteText remote_text_;
    bool ready_ = false;
    uint32_t requested_format_ = 0;

    std::mutex mutex_;
    QString local_text_;
    bool local_changed_ = false;
};

}  // namespace platform::linux_backend
