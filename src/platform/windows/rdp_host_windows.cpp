/*
 * Implements RdpHost with an ActiveX Remote Desktop control held in a QAxWidget. set_control must
 * load the control before its events can be forwarded as the host's own signals, and properties,
 * method calls and sub-objects all go through that loaded control.
 */
#include "platform/windows/rdp_host_windows.h"

#include <ActiveQt/QAxObject>
#include <ActiveQt/QAxWidget>
#include <QVBoxLayout>

namespace {

class AxRdpSubObject : public RdpSubObject {
public:
    explicit AxRdpSubObject(QAxObject* object) : object(object) {}
    // Released by a later turn of the event loop, as the control may still call into it.
    ~AxRdpSubObject() override { object->deleteLater(); }
    void set_property(const char* name, const QVariant& value) override { object->setProperty(name, value); }

private:
    QAxObject* object;
};

}  // namespace

AxRdpHost::AxRdpHost(QWidget* parent) : RdpHost(parent)
{
    auto* layout = new QVBoxLayout(this);
    // Zero margins let the control fill the whole host widget.
    layout->setContentsMargins(0, 0, 0, 0);
    ax = new QAxWidget(this);
    layout->addWidget(ax);
}

bool AxRdpHost::set_control(const QString& id)
{
    if (!ax->setControl(id))
        return false;
    // The events exist only once a control is loaded.
    connect(ax, SIGNAL(OnConnected()), this, SIGNAL(OnConnected()), Qt::UniqueConnection);
    connect(ax, SIGNAL(OnDisconnected(int)), this, SIGNAL(OnDisconnected(int)), Qt::UniqueConnection);
    connect(ax, SIGNAL(OnFatalError(int)), this, SIGNAL(OnFatalError(int)), Qt::UniqueConnection);
    connect(ax, SIGNAL(OnRequestGoFullScreen()), this, SIGNAL(OnRequestGoFullScreen()), Qt::UniqueConnection);
    connect(ax, SIGNAL(OnRequestLeaveFullScreen()), this, SIGNAL(OnRequestLeaveFullScreen()),
            Qt::UniqueConnection);
    return true;
}

void AxRdpHost::set_property(const char* name, const QVariant& value) { ax->setProperty(name, value); }

QVariant AxRdpHost::get_property(const char* name) { return ax->property(name); }

std::unique_ptr<RdpSubObject> AxRdpHost::sub_object(const QString& name)
{
    // querySubObject takes a char pointer, so the name is converted to Latin-1; a null result
    // means the control has no such sub-object.
    QAxObject* object = ax->querySubObject(name.toLatin1().constData());
    if (!object)
        return nullptr;
    return std::make_unique<AxRdpSubObject>(object);
}

bool AxRdpHost::dynamic_call(const char* signature)
{
    ax->dynamicCall(signature);
    return true;
}

RdpHost* make_windows_rdp_host(QWidget* parent) { return new AxRdpHost(parent); }
