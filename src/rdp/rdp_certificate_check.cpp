#include "rdp/rdp_certificate_check.h"

#include "common/constants.h"
#include "common/failure.h"
#include "rdp/rdp_known_certificates.h"
#include "widgets/dialogs.h"

#include <QFileInfo>

namespace {

const char TRUST_TITLE[] = "Trust RDP server certificate?";

QString trust_question(const QString& name, const platform::RdpServerCertificate& certificate)
{
    const QString what = certificate.gateway ? "the Remote Desktop gateway " : QString();
    return QString("First connection to %1%2.\n\nCertificate SHA-256 fingerprint:\n%3\n\n"
                   "Subject: %4\nIssuer: %5\n\nTrust and save this certificate?")
        .arg(what, name, certificate.fingerprint, certificate.subject, certificate.issuer);
}

// No button connects anyway: a renewed certificate is accepted by forgetting the old one, a
// decision made apart from the moment an attacker may be presenting one.
QString changed_warning(const QString& name, const QString& stored, const QString& presented)
{
    return QString("RDP CERTIFICATE CHANGED. Connection to %1 blocked to prevent a possible "
                   "interception attack.\n\nTrusted fingerprint:\n%2\n\nPresented fingerprint:\n%3\n\n"
                   "If the server's certificate was replaced on purpose, choose \u2018Forget stored "
                   "certificate\u2019 in the server's menu and connect again.")
        .arg(name, stored, presented);
}

}  // namespace

bool verify_rdp_certificate(QWidget* parent, const platform::RdpServerCertificate& certificate)
{
    const QString title = constants().APP_NAME;
    try {
        const QString name = rdp_certificate_entry_name(certificate.host, certificate.port);
        const QString path = rdp_certificates_path();
        RdpKnownCertificates store =
            QFileInfo::exists(path) ? RdpKnownCertificates::load(path) : RdpKnownCertificates();
        const std::optional<QString> stored = store.lookup(name);
        if (stored == certificate.fingerprint)
            return true;
        // Remembered even though an authority vouches for it, so that a certificate no
        // authority vouches for meets the changed-certificate block later, not a first-use
        // question. A renewal the authority vouches for again takes its place.
        if (certificate.vouched) {
            store.pin(name, certificate.fingerprint);
            store.save(path);
            return true;
        }
        if (stored) {
            dialogs::critical(parent, title, changed_warning(name, *stored, certificate.fingerprint));
            return false;
        }
        if (!dialogs::question(parent, TRUST_TITLE, trust_question(name, certificate)))
            return false;
        store.add(name, certificate.fingerprint);
        store.save(path);
        return true;
    } catch (const Failure& failure) {
        dialogs::critical(parent, title, "RDP certificate check failed:\n" + failure.text());
        return false;
    }
}

void install_rdp_certificate_check() { platform::set_rdp_certificate_check(verify_rdp_certificate); }
