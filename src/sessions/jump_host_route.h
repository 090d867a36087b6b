#pragma once

#include "profiles/jump_hosts.h"
#include "rdp/rdp_route.h"

#include <QPointer>

#include <vector>

class JumpTunnelWorker;
class QWidget;

// A Remote Desktop session's route through its profile's jump hosts: each open() starts a
// JumpTunnelWorker that connects the hops and forwards a loopback port to the server, and
// answers the worker's questions with dialogs on `window`.
class JumpHostRoute : public RdpRoute {
    Q_OBJECT
public:
    JumpHostRoute(std::vector<JumpHop> hops, const Connection& server, QWidget* window);
    ~JumpHostRoute() override;

    void open() override;
    void close() override;

private:
    const std::vector<JumpHop> hops_;
    const QString host_;
    const int port_;
    QWidget* window_;
    // Each worker deletes itself once its thread has finished, so this may turn null.
    QPointer<JumpTunnelWorker> worker_;
};
