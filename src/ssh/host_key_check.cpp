#include "ssh/host_key_check.h"

#include "common/constants.h"
#include "common/failure.h"
#include "platform/private_files.h"
#include "ssh/host_key_trust.h"
#include "ssh/ssh_transport.h"
#include "widgets/dialogs.h"

#include <QFileInfo>

const char HOST_KEY_TRUST_TITLE[] = "Trust SSH host?";
const char CHANGED_HOST_KEY_WARNING[] =
    "SSH HOST KEY CHANGED. Connection blocked to prevent a possible interception attack.";

QString host_key_trust_question(const QString& who, const HostKey& key)
{
    return QString("First connection to %1.\n\n%2 fingerprint:\n%3\n\nTrust and save this host key?")
        .arg(who, key.type_name(), key.fingerprint());
}

bool verify_ssh_host(QWidget* parent, const Connection& profile)
{
    const QString title = constants().APP_NAME;
    try {
        const platform::Outcome<> folder = platform::make_private_folder(constants().DATA_DIR);
        if (!folder.ok())
            throw Failure(folder.error());
        const QString name = known_hosts_entry_name(profile.host, profile.port);
        const HostKey presented = fetch_host_key(profile.host, profile.port);
        const QString path = known_hosts_path();
        HostKeyTrust trust(QFileInfo::exists(path) ? KnownHosts::load(path) : KnownHosts(),
                           OpensshKnownHosts::load(openssh_known_hosts_path()));
        switch (trust.judge(profile.host, profile.port, presented)) {
        case HostKeyTrust::Verdict::trusted:
            return true;
        case HostKeyTrust::Verdict::changed:
            dialogs::critical(parent, title, CHANGED_HOST_KEY_WARNING);
            return false;
        case HostKeyTrust::Verdict::revoked:
            dialogs::critical(parent, title, revoked_host_key_text(name));
            return false;
        case HostKeyTrust::Verdict::unknown:
            break;
        }
        if (!dialogs::question(parent, HOST_KEY_TRUST_TITLE, host_key_trust_question(name, presented)))
            return false;
        trust.own().add(name, presented);
        trust.own().save(path);
        return true;
    } catch (const Failure& failure) {
        dialogs::critical(parent, title, "SSH host verification failed:\n" + failure.text());
        return false;
    }
}
