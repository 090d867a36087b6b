#include "ssh/host_key_check.h"

#include "common/constants.h"
#include "common/failure.h"
#include "platform/private_files.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_transport.h"
#include "widgets/dialogs.h"

#include <QFileInfo>

namespace {

const char CHANGED_KEY[] =
    "SSH HOST KEY CHANGED. Connection blocked to prevent a possible interception attack.\n\n"
    "If the server's host key was replaced on purpose, choose \u2018Forget stored host key\u2019 in "
    "the server's menu and connect again.";
const char TRUST_TITLE[] = "Trust SSH host?";

QString trust_question(const QString& name, const HostKey& key)
{
    return QString("First connection to %1.\n\n%2 fingerprint:\n%3\n\nTrust and save this host key?")
        .arg(name, key.type_name(), key.fingerprint());
}

}  // namespace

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
        KnownHosts store = QFileInfo::exists(path) ? KnownHosts::load(path) : KnownHosts();
        const std::map<QString, HostKey> stored = store.lookup(name);
        const auto same_type = stored.find(presented.type_name());
        if (same_type != stored.end()) {
            if (same_type->second == presented)
                return true;
            dialogs::critical(parent, title, CHANGED_KEY);
            return false;
        }
        if (!dialogs::question(parent, TRUST_TITLE, trust_question(name, presented)))
            return false;
        store.add(name, presented);
        store.save(path);
        return true;
    } catch (const Failure& failure) {
        dialogs::critical(parent, title, "SSH host verification failed:\n" + failure.text());
        return false;
    }
}
