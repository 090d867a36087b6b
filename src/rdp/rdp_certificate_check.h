#pragma once

#include "platform/rdp_certificate.h"

class QWidget;

// Trust on first use for Remote Desktop servers, like SSH host keys: a certificate stored for
// the server passes without a word; one a system authority vouches for passes too and is stored
// for the server; any other that differs from the stored one is refused with a critical box
// naming both fingerprints; a new one is shown and stored only when the user trusts it. True
// when the connection may go on. Shows its own messages on `parent`.
bool verify_rdp_certificate(QWidget* parent, const platform::RdpServerCertificate& certificate);

// Makes the Remote Desktop hosts ask verify_rdp_certificate.
void install_rdp_certificate_check();
