#pragma once

#include "platform/rdp_host.h"

#include <QPointer>
#include <QStringList>

// A scriptable stand-in for the Remote Desktop control: loads the identifiers it is told to,
// serves the chosen sub-objects, records every property write and call in order, and fires
// the control's events on request.
struct FakeRdpScript {
    QStringList loadable;       // identifiers that load; empty: none does
    QStringList sub_objects;    // sub-objects present
    QVariant connected = false; // what the Connected property reads
    QStringList log;            // "Server=\"h\"", "AdvancedSettings9.RDPPort=3389", "Connect()"
    QList<QPointer<RdpHost>> hosts;  // every host made, in order
    RdpHost* last_host() const { return hosts.isEmpty() ? nullptr : hosts.back().data(); }

    // The newest control with the settings object the window uses: sessions open as on a
    // current Windows.
    static FakeRdpScript working_control()
    {
        FakeRdpScript script;
        script.loadable = QStringList{"MsTscAx.MsTscAx.13"};
        script.sub_objects = QStringList{"AdvancedSettings9"};
        return script;
    }
};

// Makes every new host a fake that follows `script` until uninstalled.
void install_fake_rdp(FakeRdpScript& script);
void uninstall_fake_rdp();
