/*
 * Keeps one certificate check in a function-local static, which the application sets and hosts
 * ask. An empty check refuses every certificate.
 */
#include "platform/rdp_certificate.h"

namespace platform {
namespace {

RdpCertificateCheck& installed()
{
    static RdpCertificateCheck check;
    return check;
}

}  // namespace

void set_rdp_certificate_check(RdpCertificateCheck check) { installed() = std::move(check); }

bool check_rdp_certificate(QWidget* parent, const RdpServerCertificate& certificate)
{
    return installed() && installed()(parent, certificate);
}

}  // namespace platform
