#include "platform/ping.h"

#include "platform/platform.h"

#include <QMutex>
#include <QMutexLocker>

namespace platform {
namespace {

// Where the backend has no ping program, every ping counts as failed.
class MissingPing final : public Ping {
public:
    PingReply run(const QString&, int, const std::atomic<bool>&) const override { return {}; }
};

std::shared_ptr<const Ping> native_ping()
{
    static const std::shared_ptr<const Ping> instance = []() -> std::shared_ptr<const Ping> {
        const Backend& backend = native_backend();
        if (backend.make_ping)
            return backend.make_ping();
        return std::make_shared<MissingPing>();
    }();
    return instance;
}

QMutex replacement_lock;
std::shared_ptr<const Ping> replacement;

}  // namespace

std::shared_ptr<const Ping> ping()
{
    {
        QMutexLocker locker(&replacement_lock);
        if (replacement)
            return replacement;
    }
    return native_ping();
}

namespace testing {

void replace_ping(std::shared_ptr<const Ping> ping)
{
    QMutexLocker locker(&replacement_lock);
    replacement = std::move(ping);
}

}  // namespace testing

}  // namespace platform
