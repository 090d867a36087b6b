#pragma once

#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

// A sub-object of the Remote Desktop control (AdvancedSettings, TransportSettings).
class RdpSubObject {
public:
    virtual ~RdpSubObject() = default;
    virtual void set_property(const char* name, const QVariant& value) = 0;
};

// The widget that hosts the Microsoft Remote Desktop ActiveX control. The session view relies
// only on these operations, so it runs unchanged on a host where no control can be loaded.
class RdpHost : public QWidget {
    Q_OBJECT
public:
    explicit RdpHost(QWidget* parent) : QWidget(parent) {}

    // Loads the control with the given programmatic identifier; false when it cannot be loaded.
    virtual bool set_control(const QString& id) = 0;
    // Writes a property; a property the control lacks is simply not set.
    virtual void set_property(const char* name, const QVariant& value) = 0;
    // Reads a property; an invalid QVariant when the read fails.
    virtual QVariant get_property(const char* name) = 0;
    // The named sub-object, or nothing when the control has none of that name.
    virtual std::unique_ptr<RdpSubObject> sub_object(const QString& name) = 0;
    // Calls a method by its signature, such as "Connect()"; false when the call fails.
    virtual bool dynamic_call(const char* signature) = 0;

signals:
    void OnConnected();
    void OnDisconnected(int code);
    void OnFatalError(int code);
    // The control's key for full screen (Ctrl+Alt+Break) was pressed, with
    // ContainerHandledFullScreen set: the container shows the session alone, or stops.
    void OnRequestGoFullScreen();
    void OnRequestLeaveFullScreen();
    // The host's own, beyond the control's events: the user did not trust the certificate the
    // server presented (a host that asks about certificates itself), so no connection was made.
    void certificate_not_trusted();
};

// A host on which no control loads: systems without ActiveX.
class UnavailableRdpHost : public RdpHost {
    Q_OBJECT
public:
    using RdpHost::RdpHost;
    bool set_control(const QString&) override { return false; }
    void set_property(const char*, const QVariant&) override {}
    QVariant get_property(const char*) override { return QVariant(); }
    std::unique_ptr<RdpSubObject> sub_object(const QString&) override { return nullptr; }
    bool dynamic_call(const char*) override { return false; }
};

namespace platform {

using RdpHostFactory = std::function<RdpHost*(QWidget* parent)>;

// A new, empty host widget, child of `parent`, from this system's backend.
RdpHost* make_rdp_host(QWidget* parent);

// Test-only: replaces the backend's hosts (an empty function restores them).
void set_rdp_host_factory(RdpHostFactory factory);

}  // namespace platform
