/*
 * Decides whether a server's host key may be trusted before a session starts. check_host_key
 * fetches the key with every algorithm offered and looks up the stored keys for the entry name.
 * When only keys of other types are stored, it fetches once more, offering just those types.
 * verify_ssh_host runs that check off the GUI thread, then passes, refuses with a warning, or asks
 * the user with the question built here before trust_host_key appends the key to the store and
 * saves it.
 */
#include "ssh/host_key_check.h"

#include "common/constants.h"
#include "common/failure.h"
#include "platform/private_files.h"
#include "ssh/host_key_algorithms.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_transport.h"
#include "widgets/background_work.h"
#include "widgets/dialogs.h"

#include <QFileInfo>

#include <map>

namespace {

const char CHANGED_KEY[] =
    "SSH HOST KEY CHANGED. Connection blocked to prevent a possible interception attack.\n\n"
    "If the server's host key was replaced on purpose, choose \u2018Forget stored host key\u2019 in "
    "the server's menu and connect again.";
const char TRUST_TITLE[] = "Trust SSH host?";
const char OTHER_TYPE_TITLE[] = "SSH host key not shown";

// A missing file counts as an empty store rather than a failure, so a check with no file yet ends
// in first_use.
KnownHosts load_store()
{
    const QString path = known_hosts_path();
    return QFileInfo::exists(path) ? KnownHosts::load(path) : KnownHosts();
}

// The map is keyed by type name, so the names come out sorted and without duplicates.
std::vector<QString> type_names(const std::map<QString, HostKey>& keys)
{
    std::vector<QString> names;
    for (const auto& [type, key] : keys)
        names.push_back(type);
    return names;
}

// The store knows the server only by keys of other types than the one it presented. A server
// that still has one of them shows it when asked for those types alone; an interceptor that
// lacks them cannot, and must not get away with a first-use question.
HostKeyCheck::Verdict judge_other_types(const Connection& profile,
                                        const std::map<QString, HostKey>& stored,
                                        const std::atomic<bool>& cancel)
{
    const QByteArray algorithms = host_key_algorithms_for(type_names(stored));
    // No stored type has an algorithm in the table, so there is nothing to ask the server for; the
    // user is asked instead, with the stored keys named.
    if (algorithms.isEmpty())
        return HostKeyCheck::Verdict::other_type_known;
    HostKey shown;
    try {
        shown = fetch_host_key(profile.host, profile.port, cancel, algorithms);
    } catch (const Failure&) {
        // A cancelled fetch propagates so the caller can stop. Any other failure falls back to the
        // other_type_known question rather than to first use.
        if (cancel.load())
            throw;
        return HostKeyCheck::Verdict::other_type_known;
    }
    const auto known = stored.find(shown.type_name());
    // The server answering with a type it was not asked for, or with a different key of a stored
    // type, counts as a changed key.
    if (known == stored.end() || known->second != shown)
        return HostKeyCheck::Verdict::changed;
    // The server proved that it still holds a stored key, so the key it presented first is a new
    // type for a known server and gets the ordinary first-use question.
    return HostKeyCheck::Verdict::first_use;
}

}  // namespace

HostKeyCheck check_host_key(const Connection& profile, const std::atomic<bool>& cancel)
{
    // The data folder is made before anything is fetched, so that trust_host_key can later write
    // the store into it.
    const platform::Outcome<> folder = platform::make_private_folder(constants().DATA_DIR);
    if (!folder.ok())
        throw Failure(folder.error());
    HostKeyCheck check;
    check.entry_name = known_hosts_entry_name(profile.host, profile.port);
    // The presented type is whichever one the server picks from the full preference list.
    check.presented = fetch_host_key(profile.host, profile.port, cancel, all_host_key_algorithms());
    const std::map<QString, HostKey> stored = load_store().lookup(check.entry_name);
    const auto same_type = stored.find(check.presented.type_name());
    if (same_type != stored.end()) {
        // A stored key of the presented type decides alone: equal means trusted, and anything else
        // means changed, whatever the other stored types hold.
        check.verdict = same_type->second == check.presented ? HostKeyCheck::Verdict::trusted
                                                             : HostKeyCheck::Verdict::changed;
    } else if (!stored.empty()) {
        check.verdict = judge_other_types(profile, stored, cancel);
        if (check.verdict == HostKeyCheck::Verdict::other_type_known) {
            // Only other_type_known carries the stored keys, so that the question can name each
            // one with its fingerprint.
            for (const auto& [type, key] : stored)
                check.trusted.push_back(key);
        }
    }
    return check;
}

QString host_key_question_title(const HostKeyCheck& check)
{
    return check.verdict == HostKeyCheck::Verdict::other_type_known ? OTHER_TYPE_TITLE : TRUST_TITLE;
}

QString host_key_question(const HostKeyCheck& check)
{
    const HostKey& key = check.presented;
    // Both first_use and any other verdict get this form, but verify_ssh_host asks only for
    // first_use and other_type_known.
    if (check.verdict != HostKeyCheck::Verdict::other_type_known)
        return QString("First connection to %1.\n\n%2 fingerprint:\n%3\n\n"
                       "Trust and save this host key?")
            .arg(check.entry_name, key.type_name(), key.fingerprint());
    QString trusted;
    for (const HostKey& known : check.trusted)
        trusted += QString("%1 fingerprint:\n%2\n").arg(known.type_name(), known.fingerprint());
    return QString("WARNING: %1 is known by a host key that the server did not show.\n\n"
                   "Trusted key:\n%2\n"
                   "The server showed a key of another type instead:\n%3 fingerprint:\n%4\n\n"
                   "Someone could be intercepting the connection, or the server's keys were "
                   "replaced. Trust the new key only if you know that its keys were replaced.\n\n"
                   "Trust and save this host key?")
        .arg(check.entry_name, trusted, key.type_name(), key.fingerprint());
}

void trust_host_key(const HostKeyCheck& check)
{
    // The store is read again at write time and one line is appended, so every line the file held
    // is written back from its own text.
    KnownHosts store = load_store();
    store.add(check.entry_name, check.presented);
    store.save(known_hosts_path());
}

bool verify_ssh_host(QWidget* parent, const Connection& profile)
{
    const QString title = constants().APP_NAME;
    try {
        // The name lookup and the server can take seconds: the window keeps drawing meanwhile,
        // and a dialog offers Cancel when it takes long.
        HostKeyCheck check;
        // The lambda swallows a Failure that follows a cancel, so cancelling is never reported as
        // a verification error.
        const bool cancelled = run_off_the_gui_thread(
            parent, title, QString("Fetching the host key of %1…").arg(profile.host),
            [&](const std::atomic<bool>& cancel) {
                try {
                    check = check_host_key(profile, cancel);
                } catch (const Failure&) {
                    if (!cancel)
                        throw;
                }
            });
        // After a cancel, `check` may still hold its defaults, whose first_use verdict would
        // otherwise prompt the user.
        if (cancelled)
            return false;
        switch (check.verdict) {
        case HostKeyCheck::Verdict::trusted:
            return true;
        case HostKeyCheck::Verdict::changed:
            dialogs::critical(parent, title, CHANGED_KEY);
            return false;
        case HostKeyCheck::Verdict::first_use:
        case HostKeyCheck::Verdict::other_type_known:
            break;
        }
        // A declined question leaves the store untouched and stops the connect.
        if (!dialogs::question(parent, host_key_question_title(check), host_key_question(check)))
            return false;
        trust_host_key(check);
        return true;
    } catch (const Failure& failure) {
        // Failures from the folder, the fetch or saving the trusted key all end here as one
        // message.
        dialogs::critical(parent, title, "SSH host verification failed:\n" + failure.text());
        return false;
    }
}
