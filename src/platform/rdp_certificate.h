#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace platform {

// The TLS certificate a Remote Desktop server (or its gateway) presented, as the user is shown it.
struct RdpServerCertificate {
    QString host;         // the name connected to, as the profile gives it
    int port = 0;
    bool gateway = false; // presented by the Remote Desktop gateway rather than the server
    QString fingerprint;  // SHA-256 of the DER certificate, upper-case hex pairs joined by ':'
    QString subject;
    QString issuer;
    // A system authority vouches for it as the TLS server `host`.
    bool vouched = false;
};

// Decides whether a server's certificate may be used, asking the user where needed, and
// remembers it for the server. Called in the GUI thread with the window to parent questions to;
// true lets the connection go on.
using RdpCertificateCheck = std::function<bool(QWidget* parent, const RdpServerCertificate&)>;

// Installed once by the application; hosts ask it about every certificate they are shown.
void set_rdp_certificate_check(RdpCertificateCheck check);

// The installed check's verdict; without one every such certificate is refused, so no server
// is ever trusted silently.
bool check_rdp_certificate(QWidget* parent, const RdpServerCertificate& certificate);

}  // namespace platform
