/*
 * Declares AxRdpHost, which implements RdpHost on a QAxWidget, and make_windows_rdp_host, which
 * returns a new one parented to the given widget.
 */
#pragma once

#include "platform/rdp_host.h"

class QAxWidget;

// The Remote Desktop control hosted through ActiveQt.
class AxRdpHost : public RdpHost {
    Q_OBJECT
public:
    explicit AxRdpHost(QWidget* parent);

    bool set_control(const QString& id) override;
    void set_property(const char* name, const QVariant& value) override;
    QVariant get_property(const char* name) override;
    std::unique_ptr<RdpSubObject> sub_object(const QString& name) override;
    bool dynamic_call(const char* signature) override;

private:
    QAxWidget* ax = nullptr;
};

RdpHost* make_windows_rdp_host(QWidget* parent);
