/*
 * Makes Remote Desktop host widgets, trying first a test factory, then the backend's own, then a
 * host on which no control loads, so the caller always gets a widget.
 */
#include "platform/rdp_host.h"

#include "platform/platform.h"

namespace platform {
namespace {

RdpHostFactory& replacement()
{
    static RdpHostFactory factory;
    return factory;
}

}  // namespace

RdpHost* make_rdp_host(QWidget* parent)
{
    if (replacement())
        return replacement()(parent);
    if (native_backend().make_rdp_host)
        return native_backend().make_rdp_host(parent);
    return new UnavailableRdpHost(parent);
}

void set_rdp_host_factory(RdpHostFactory factory) { replacement() = std::move(factory); }

}  // namespace platform
