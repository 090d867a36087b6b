#pragma once

#include "platform/rdp_host.h"

#include <QVariantMap>

#include <memory>

class QScrollArea;

namespace platform::linux_backend {

class FreeRdpSession;
class RemoteCanvas;

// The Remote Desktop control on FreeRDP: answers to the ActiveX control's identifiers and to
// the properties, sub-objects, methods and events the session view uses, and shows the remote
// desktop in itself. Its connection runs on a thread of its own.
class FreeRdpHost : public RdpHost {
    Q_OBJECT
public:
    explicit FreeRdpHost(QWidget* parent);
    ~FreeRdpHost() override;

    bool set_control(const QString& id) override;
    void set_property(const char* name, const QVariant& value) override;
    QVariant get_property(const char* name) override;
    std::unique_ptr<RdpSubObject> sub_object(const QString& name) override;
    bool dynamic_call(const char* signature) override;

    RemoteCanvas* canvas() const { return canvas_; }

    // The control identifiers this host loads for: the ActiveX control's, without and with a
    // version from 1 to 13. Compared without case, as COM compares them.
    static bool is_control_id(const QString& id);

private:
    bool connect_session();
    bool disconnect_session();
    void show_remote_clipboard(const QString& text);
    void local_clipboard_changed();
    void present(bool smart_sizing, QSize desktop);

    QScrollArea* scroller_ = nullptr;
    RemoteCanvas* canvas_ = nullptr;
    bool loaded_ = false;
    QVariantMap properties_;
    std::shared_ptr<FreeRdpSession> session_;
    // Counts connects, so that the last calls of an earlier session are told apart.
    int generation_ = 0;
    bool clipboard_ = false;
};

RdpHost* make_freerdp_host(QWidget* parent);

}  // namespace platform::linux_backend
