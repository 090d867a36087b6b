#include "common/name_lookup.h"

#include "platform/platform.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// How often a waiting check looks at its stop flag.
constexpr std::chrono::milliseconds STOP_POLL{25};

// One lookup, shared by the thread that runs it and every check waiting for it. The thread
// holds nothing else, so it may outlive the sweep, the window and the process's own teardown.
struct Lookup {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    QStringList addresses;
};

// Lookups under way, by the name asked for. Never destroyed: checks may still use it while the
// process ends.
struct PendingLookups {
    std::mutex lock;
    std::map<QString, std::shared_ptr<Lookup>> by_name;
};

PendingLookups& pending()
{
    static auto* lookups = new PendingLookups;
    return *lookups;
}

// The lookup under way for the name, or a new one started on a thread of its own.
std::shared_ptr<Lookup> lookup_for(const QString& name)
{
    PendingLookups& lookups = pending();
    const std::lock_guard<std::mutex> guard(lookups.lock);
    std::shared_ptr<Lookup>& entry = lookups.by_name[name];
    if (entry)
        return entry;
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, name] {
            const QStringList found = platform::resolve_host(name);
            {
                const std::lock_guard<std::mutex> done_guard(lookup->lock);
                lookup->addresses = found;
                lookup->done = true;
            }
            lookup->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the name counts as not resolved.
        lookup->done = true;
    }
    entry = lookup;
    return lookup;
}

// Forgets a finished lookup, so that the next check asks the resolver afresh.
void forget(const QString& name, const std::shared_ptr<Lookup>& lookup)
{
    PendingLookups& lookups = pending();
    const std::lock_guard<std::mutex> guard(lookups.lock);
    const auto it = lookups.by_name.find(name);
    if (it != lookups.by_name.end() && it->second == lookup)
        lookups.by_name.erase(it);
}

QList<QHostAddress> parsed(const QStringList& texts)
{
    QList<QHostAddress> addresses;
    for (const QString& text : texts) {
        const QHostAddress address(text);
        if (!address.isNull())
            addresses << address;
    }
    return addresses;
}

}  // namespace

std::optional<QList<QHostAddress>> resolve_within(const QString& host, int time_limit_ms,
                                                  const std::atomic<bool>& stop)
{
    const QHostAddress literal(host);
    if (!literal.isNull())
        return QList<QHostAddress>{literal};
    // The resolver takes names in their ASCII form, as QHostInfo would hand them on.
    const QString name = QUrl::toAce(host);
    if (name.isEmpty())
        return QList<QHostAddress>{};

    const std::shared_ptr<Lookup> lookup = lookup_for(name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
    std::unique_lock<std::mutex> guard(lookup->lock);
    while (!lookup->done && !stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        lookup->finished.wait_for(guard, std::min<std::chrono::steady_clock::duration>(
                                             STOP_POLL, deadline - now));
    }
    if (!lookup->done)
        return std::nullopt;
    const QStringList found = lookup->addresses;
    guard.unlock();
    forget(name, lookup);
    return parsed(found);
}
