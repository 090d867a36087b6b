#pragma once

#include "platform/rdp_certificate.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform::linux_backend {

// The certificate FreeRDP hands over in PEM form, described for the user: SHA-256 fingerprint,
// subject and issuer. Nothing when the text is not a certificate.
std::optional<RdpServerCertificate> describe_certificate(const QByteArray& pem, const QString& host,
                                                         int port, bool gateway);

// True when the system's certificate authorities vouch for the certificate as that of the TLS
// server `host`: made out for server authentication (extended key usage), not an authority's
// own, and naming `host` in its subjectAltName (an address by an address entry; never an empty
// host, never the common name). FreeRDP hands over the server's own certificate only, so one
// issued through an intermediate authority is not vouched for here.
bool system_vouches_for(const QByteArray& pem, const QString& host);

}  // namespace platform::linux_backend
