/*
 * Keeps one process-wide DataProtection in a function-local static shared_ptr, built from the
 * native backend when data_protection is first called. The testing hook replaces it, and a null
 * pointer empties it so the next call builds the backend's own. A backend without a factory, or
 * whose factory gives null, gets one whose every call fails with a fixed text.
 */
#include "platform/data_protection.h"

#include "platform/platform.h"

namespace platform {
namespace {

class UnavailableDataProtection : public DataProtection {
public:
    Outcome<QByteArray> protect(const QByteArray&, const QString&) override
    {
        return Outcome<QByteArray>::failed(text());
    }
    Outcome<UnprotectedData> unprotect(const QByteArray&) override
    {
        return Outcome<UnprotectedData>::failed(text());
    }

private:
    static QString text() { return "The Windows Data Protection API is unavailable on this system."; }
};

std::shared_ptr<DataProtection>& active_data_protection()
{
    static std::shared_ptr<DataProtection> active;
    return active;
}

}  // namespace

std::unique_ptr<DataProtection> data_protection_of(const Backend& backend)
{
    // A missing factory and a null result both lead to the unavailable one.
    if (backend.make_data_protection) {
        if (std::unique_ptr<DataProtection> made = backend.make_data_protection())
            return made;
    }
    return std::make_unique<UnavailableDataProtection>();
}

DataProtection& data_protection()
{
    std::shared_ptr<DataProtection>& active = active_data_protection();
    if (!active)
        active = data_protection_of(native_backend());
    return *active;
}

void testing::use_data_protection(std::shared_ptr<DataProtection> replacement)
{
    active_data_protection() = std::move(replacement);
}

}  // namespace platform
